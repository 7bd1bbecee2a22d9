// Recording: the grabber's movie file, from SGSetDataOutput to its finish.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/capture/core/capture_state.h"

namespace kelvora::capture {

// The grabber's video channel that records.
VideoChannel* RecordingChannel(Grabber& grabber) {
  for (uintptr_t id : grabber.channels)
    if (VideoChannel* c = State().instances.Find<VideoChannel>(id); c && (c->usage & seqGrabRecord)) return c;
  return nullptr;
}

// Finishes the grabber's movie file, if it is writing one. Its last frame
// lasts to the recording's end: a timed one's length, one frame per idle
// at the channel's rate, or the clock's time now. A recording that took
// no frame yet takes the picture the grabber shows now, so every file
// left behind plays.
void FinishRecording(Grabber& grabber) {
  if (!grabber.recorder) return;
  if (grabber.framesRecorded == 0 && grabber.port && grabber.recorder->HasPictures())
    if (VideoChannel* c = RecordingChannel(grabber)) {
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
  else if (State().host.pacing == Pacing::kStep && grabber.firstFrameTime > 0 && grabber.framesRecorded > 1)
    end = grabber.lastFrameAt * double(grabber.framesRecorded) / double(grabber.framesRecorded - 1);  // stamped: one more of its mean frame time
  else if (State().host.pacing == Pacing::kStep)
    end = double(grabber.framesRecorded) / grabber.recordRate;
  else
    end = std::max(SecondsSince(grabber.recordStart), grabber.lastFrameAt + 1.0 / grabber.recordRate);
  if (!grabber.recorder->Finish(end)) {
    ReportProblem("the recording did not close cleanly: " + grabber.recorder->error());
    State().outcomes.recordingFailed = true;
  }
  grabber.recorder.reset();
  grabber.maxRecordTicks = 0;
}

bool RecordingFailed() { return State().outcomes.recordingFailed; }

bool Recording() {
  for (auto& [id, grabber] : State().instances.All<Grabber>())
    if (grabber.recorder) return true;
  return false;
}

}  // namespace kelvora::capture

using namespace kelvora::capture;

namespace {
InstanceTable& Instances() { return State().instances; }
}  // namespace

ComponentResult SGSetDataOutput(SeqGrabComponent grabber, const FSSpec* movieFile, long) {
  return With<Grabber>(Instances(), grabber, [&](Grabber& g) {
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
  return With<Grabber>(Instances(), grabber, [&](Grabber& g) {
    g.maxRecordTicks = ticks;
    return ComponentResult(noErr);
  });
}

ComponentResult SGStartRecord(SeqGrabComponent grabber) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  if (g->output.empty()) return paramErr;
  if (CallFails()) return paramErr;
  const unsigned long length = g->maxRecordTicks;  // for the new recording, not one still running
  FinishRecording(*g);
  g->maxRecordTicks = length;
  // The video channel records the pictures when its usage says so; the
  // sound channel records the sound of the video channel's source, when
  // its usage says so and the source has sound.
  VideoChannel* pictures = RecordingChannel(*g);
  VideoChannel* video = pictures;
  for (uintptr_t id : g->channels)
    if (VideoChannel* c = Instances().Find<VideoChannel>(id); c && video == nullptr) video = c;
  if (video == nullptr) return noDeviceForChannel;
  const SoundChannel* soundChannel = nullptr;  // no sound track unless a sound channel records
  for (uintptr_t id : g->channels)
    if (SoundChannel* c = Instances().Find<SoundChannel>(id); c && (c->usage & seqGrabRecord)) soundChannel = c;
  bool sound = soundChannel != nullptr;
  if (Digitizer* d = ChannelDigitizer(*video); sound && d && d->source)
    d->source->SetSoundFormat(soundChannel->format);
  if (Digitizer* d = ChannelDigitizer(*video); sound && !(d && d->source && d->source->HasSound()))
    sound = false;
  if (pictures == nullptr && !sound) return noDeviceForChannel;
  MovieRecorder::SoundFeed feed;
  if (sound)
    feed = [digitizer = video->digitizer](int16_t* out, size_t frames) -> size_t {
      Digitizer* d = Instances().Find<Digitizer>(digitizer);
      return d && d->source ? d->source->TakeSound(out, frames) : 0;
    };
  const int width = pictures ? video->bounds.right - video->bounds.left : 0;
  const int height = pictures ? video->bounds.bottom - video->bounds.top : 0;
  std::string why;
  const double rate = video->frameRate > 0 ? video->frameRate / 65536.0 : 30.0;
  g->recorder = MovieRecorder::Start(g->output, width, height, rate, video->compression, std::move(feed),
                                     soundChannel ? soundChannel->format : SoundFormat{}, &why);
  if (!g->recorder) {
    ReportProblem("the recording could not start: " + why);
    UpdateHealth([](VideoHealth& h) { ++h.recordingsFailed; });
    return couldntGetRequiredComponent;
  }
  UpdateHealth([](VideoHealth& h) { ++h.recordings; });
  g->recordStart = std::chrono::steady_clock::now();
  g->framesRecorded = 0;
  g->lastFrameAt = 0;
  g->firstFrameTime = 0;
  g->recordRate = rate;
  g->previewing = true;
  g->paused = false;
  return noErr;
}
