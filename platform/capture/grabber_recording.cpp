// Recording: the grabber's movie file, from SGSetDataOutput to its finish.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/capture/instances.h"

namespace kelvora::capture {

// The grabber's video channel that records.
Instance* RecordingChannel(Instance& grabber) {
  for (uintptr_t id : grabber.channels)
    if (Instance* c = FindId(id, Instance::kVideoChannel); c && (c->usage & seqGrabRecord)) return c;
  return nullptr;
}

// Finishes the grabber's movie file, if it is writing one. Its last frame
// lasts to the recording's end: a timed one's length, one frame per idle
// at the channel's rate, or the clock's time now. A recording that took
// no frame yet takes the picture the grabber shows now, so every file
// left behind plays.
void FinishRecording(Instance& grabber) {
  if (!grabber.recorder) return;
  if (grabber.framesRecorded == 0 && grabber.port && grabber.recorder->HasPictures())
    if (Instance* c = RecordingChannel(grabber)) {
      PixMap* pm = *GetGWorldPixMap(grabber.port);
      const int left = std::max<int>(c->bounds.left, 0), top = std::max<int>(c->bounds.top, 0);
      if (c->bounds.right <= pm->bounds.right && c->bounds.bottom <= pm->bounds.bottom &&
          grabber.recorder->AddFrame(reinterpret_cast<unsigned char*>(pm->baseAddr) + long(top) * RowBytesOf(pm) + 4L * left,
                                     RowBytesOf(pm), 0)) {
        grabber.framesRecorded = 1;
        grabber.lastFrameAt = 0;
      }
    }
  double end;
  if (grabber.maxRecordTicks > 0 && !StopRequested())  // (stopped early: it ends now)
    end = double(grabber.maxRecordTicks) / 60.0;
  else if (gPacing == Pacing::kStep && grabber.firstFrameTime > 0 && grabber.framesRecorded > 1)
    end = grabber.lastFrameAt * double(grabber.framesRecorded) / double(grabber.framesRecorded - 1);  // stamped: one more of its mean frame time
  else if (gPacing == Pacing::kStep)
    end = double(grabber.framesRecorded) / grabber.recordRate;
  else
    end = std::max(SecondsSince(grabber.recordStart), grabber.lastFrameAt + 1.0 / grabber.recordRate);
  if (!grabber.recorder->Finish(end)) {
    ReportProblem("the recording did not close cleanly: " + grabber.recorder->error());
    gRecordingFailed = true;
  }
  grabber.recorder.reset();
  grabber.maxRecordTicks = 0;
}

bool gRecordingFailed = false;
bool RecordingFailed() { return gRecordingFailed; }

bool Recording() {
  for (auto& [id, i] : gInstances)
    if (i.kind == Instance::kGrabber && i.recorder) return true;
  return false;
}

}  // namespace kelvora::capture

using namespace kelvora::capture;

ComponentResult SGSetDataOutput(SeqGrabComponent grabber, const FSSpec* movieFile, long) {
  return With(grabber, Instance::kGrabber, [&](Instance& g) {
    if (movieFile == nullptr || movieFile->name[0] == 0) {
      ReportProblem("cannot record: the movie file has no name");
      return ComponentResult(paramErr);
    }
    if (CallFails()) return ComponentResult(paramErr);
    g.output = PathOf(*movieFile);
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetMaximumRecordTime(SeqGrabComponent grabber, unsigned long ticks) {
  return With(grabber, Instance::kGrabber, [&](Instance& g) {
    g.maxRecordTicks = ticks;
    return ComponentResult(noErr);
  });
}

ComponentResult SGStartRecord(SeqGrabComponent grabber) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  if (g->output.empty()) return paramErr;
  if (CallFails()) return paramErr;
  const unsigned long length = g->maxRecordTicks;  // for the new recording, not one still running
  FinishRecording(*g);
  g->maxRecordTicks = length;
  // The video channel records the pictures when its usage says so; the
  // sound channel records the sound of the video channel's source, when
  // its usage says so and the source has sound.
  Instance* pictures = RecordingChannel(*g);
  Instance* video = pictures;
  for (uintptr_t id : g->channels)
    if (Instance* c = FindId(id, Instance::kVideoChannel); c && video == nullptr) video = c;
  if (video == nullptr) return noDeviceForChannel;
  bool sound = false;  // no sound track unless a sound channel records
  for (uintptr_t id : g->channels)
    if (Instance* c = FindId(id, Instance::kSoundChannel); c && (c->usage & seqGrabRecord)) sound = true;
  if (Instance* d = FindId(video->digitizer, Instance::kDigitizer); sound && !(d && d->source && d->source->HasSound()))
    sound = false;
  if (pictures == nullptr && !sound) return noDeviceForChannel;
  MovieRecorder::SoundFeed feed;
  if (sound)
    feed = [digitizer = video->digitizer](int16_t* out, size_t count) -> size_t {
      Instance* d = FindId(digitizer, Instance::kDigitizer);
      return d && d->source ? d->source->TakeSound(out, count) : 0;
    };
  const int width = pictures ? video->bounds.right - video->bounds.left : 0;
  const int height = pictures ? video->bounds.bottom - video->bounds.top : 0;
  std::string why;
  const double rate = video->frameRate > 0 ? video->frameRate / 65536.0 : 30.0;
  g->recorder = MovieRecorder::Start(g->output, width, height, rate, video->compression, std::move(feed), &why);
  if (!g->recorder) {
    ReportProblem("the recording could not start: " + why);
    return couldntGetRequiredComponent;
  }
  g->recordStart = std::chrono::steady_clock::now();
  g->framesRecorded = 0;
  g->lastFrameAt = 0;
  g->firstFrameTime = 0;
  g->recordRate = rate;
  g->previewing = true;
  g->paused = false;
  return noErr;
}
