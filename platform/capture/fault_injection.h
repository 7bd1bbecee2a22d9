// Faults a test can make the capture platform show, and what it can ask
// of the platform afterwards.
#pragma once

namespace kelvora::capture {

// Faults a test can make the platform show.
enum class Fault {
  kNoPlatform,  // Gestalt("qtim") fails
  kNoGrabber,  // no "grab" component is found
  kGrabberWontOpen,  // OpenComponent of the grabber fails
  kGrabberWontInitialize,  // SGInitialize fails
  kNoVideoChannel,  // SGNewChannel("vide") fails
  kFrameRateRefused,  // SGSetFrameRate fails
};
void SetFault(Fault fault, bool on);
void ClearFaults();

// Makes the n-th fallible platform call from now fail (1 for the next);
// 0 stops it. Fallible calls are those that make something: Gestalt,
// finding and opening a component, SGInitialize, NewGWorld, SGNewChannel,
// SGSetFrameRate, SGSetDataOutput, CreateMovieFile and SGStartRecord.
void FailCallAt(int n);
// Counts one fallible call; true when it is the one to fail.
bool CallFails();
// True once the failure asked for by FailCallAt has happened.
bool FailureInjected();

}  // namespace kelvora::capture
