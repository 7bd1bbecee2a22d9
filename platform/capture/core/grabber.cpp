// The sequence grabber's calls: its port, channels, preview and idle.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/capture/core/capture_state.h"

namespace kelvora::capture {

// How often, and how far apart, an idle of a timed recording that found
// no new frame looks again: within a thirtieth of a second.
constexpr int kLooksPerIdle = 4;
constexpr int kLookAgainMilliseconds = 5;

// The digitizer's picture rows: whole 64-byte lines, which sources may
// draw whole vectors into, where the row length fits a pixel map's.
long StagingRowBytes(int width) {
  const long aligned = (4L * width + 63) & ~63L;
  return aligned <= kRowBytesMask ? aligned : 4L * width;
}

// Draws the digitizer's frame into the channel's bounds of the port; the
// new frame is left in *frame (StagingRowBytes a row) when there is one.
OSErr DeliverFrame(VideoChannel& channel, CGrafPtr port, const std::vector<unsigned char>** frame) {
  *frame = nullptr;
  Digitizer* digitizer = ChannelDigitizer(channel);
  if (digitizer == nullptr || digitizer->source == nullptr || port == nullptr) return noErr;
  const int width = channel.bounds.right - channel.bounds.left;
  const int height = channel.bounds.bottom - channel.bounds.top;
  if (width <= 0 || height <= 0) return noErr;

  PixMap* pm = *GetGWorldPixMap(port);
  const long rowBytes = StagingRowBytes(width);
  digitizer->frame.resize(size_t(rowBytes) * size_t(height));
  PixMap frameMap{reinterpret_cast<Ptr>(digitizer->frame.data()), int16_t(rowBytes | kPixMapFlag), channel.bounds,
                  32, 0};
  std::string problem;
  DigitizerSource::Delivered delivered;
  const auto asked = std::chrono::steady_clock::now();
  const OSErr err = digitizer->source->Deliver(digitizer->frame.data(), rowBytes, width, height, digitizer->controls,
                                               &delivered, &problem);
  NoteGrab(digitizer->component < Components().size() ? Components()[digitizer->component].name : std::string(),
           SecondsSince(asked), err != noErr);
  if (err != noErr) {
    if (!digitizer->failing) ReportProblem(problem);
    digitizer->failing = true;
    return err;
  }
  digitizer->failing = false;
  // A source draws its whole picture or nothing: nothing leaves the port's
  // picture as it is.
  if (!delivered.drew) return noErr;
  CopyBits(&frameMap, pm, &channel.bounds, &channel.bounds, srcCopy, nullptr);
  if (delivered.fresh) {
    *frame = &digitizer->frame;
    NoteNewPicture();
  }
  return noErr;
}

}  // namespace kelvora::capture

using namespace kelvora::capture;

namespace {
InstanceTable& Instances() { return State().instances; }
}  // namespace

ComponentResult SGInitialize(SeqGrabComponent grabber) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr) return badComponentInstance;
  if (Faulty(Fault::kGrabberWontInitialize) || CallFails()) return couldntGetRequiredComponent;
  g->initialized = true;
  return noErr;
}

ComponentResult SGSetGWorld(SeqGrabComponent grabber, CGrafPtr port, GDHandle) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr) return badComponentInstance;
  g->port = port;
  return noErr;
}

ComponentResult SGNewChannel(SeqGrabComponent grabber, OSType mediaType, SGChannel* channel) {
  *channel = nullptr;
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  if (CallFails()) return noDeviceForChannel;
  uintptr_t id;
  if (mediaType == VideoMediaType) {
    if (Faulty(Fault::kNoVideoChannel)) return noDeviceForChannel;
    // A camera plugged in since the last channel is found now.
    LookForNewCameras();
    const size_t own = OwnChoiceIndex();
    // The own choice is opened when the channel first uses it, so a movie
    // that gives the channel another digitizer first never opens it. A
    // camera streams to one channel at a time: a channel whose own choice
    // another channel holds starts with no digitizer, and asked for its
    // digitizer without one, it says why.
    const ComponentEntry& entry = Components()[own];
    bool taken = false;
    for (const auto& [other, digitizer] : Instances().All<Digitizer>())
      taken = taken || (entry.kind == ComponentEntry::kCamera && digitizer.component == own);
    VideoChannel video;
    video.grabber = reinterpret_cast<uintptr_t>(grabber);
    if (taken) {
      video.unavailable = "the camera " + entry.path + " is in use by another capture of this movie";
    } else {
      video.digitizer = PendingDigitizer(own);
    }
    id = Instances().Add(std::move(video));
  } else if (mediaType == SoundMediaType) {
    SoundChannel sound;
    sound.grabber = reinterpret_cast<uintptr_t>(grabber);
    id = Instances().Add(sound);
  } else {
    return paramErr;
  }
  g->channels.push_back(id);
  *channel = reinterpret_cast<SGChannel>(id);
  return noErr;
}

ComponentResult SGDisposeChannel(SeqGrabComponent grabber, SGChannel channel) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  const auto id = reinterpret_cast<uintptr_t>(channel);
  if (g == nullptr) return badComponentInstance;
  auto at = std::find(g->channels.begin(), g->channels.end(), id);
  if (at == g->channels.end()) return badComponentInstance;
  if (Instances().Find<VideoChannel>(id)) FinishRecording(*g);
  g->channels.erase(at);
  DisposeChannel(id);
  return noErr;
}

ComponentResult SGSetChannelUsage(SGChannel channel, long usage) {
  if (VideoChannel* video = Instances().Find<VideoChannel>(channel))
    video->usage = usage;
  else if (SoundChannel* sound = Instances().Find<SoundChannel>(channel))
    sound->usage = usage;
  else
    return badComponentInstance;
  return noErr;
}

ComponentResult SGSetFrameRate(SGChannel channel, Fixed framesPerSecond) {
  return With<VideoChannel>(Instances(), channel, [&](VideoChannel& c) {
    if (Faulty(Fault::kFrameRateRefused) || framesPerSecond < 0 || CallFails()) return ComponentResult(paramErr);
    c.frameRate = framesPerSecond;
    return ComponentResult(noErr);
  });
}

ComponentResult SGGetFrameRate(SGChannel channel, Fixed* framesPerSecond) {
  return With<VideoChannel>(Instances(), channel, [&](VideoChannel& c) {
    *framesPerSecond = c.frameRate;
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetChannelBounds(SGChannel channel, const Rect* bounds) {
  return With<VideoChannel>(Instances(), channel, [&](VideoChannel& c) {
    c.bounds = *bounds;
    return ComponentResult(noErr);
  });
}

ComponentResult SGGetChannelBounds(SGChannel channel, Rect* bounds) {
  return With<VideoChannel>(Instances(), channel, [&](VideoChannel& c) {
    *bounds = c.bounds;
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetChannelVolume(SGChannel channel, ShortFixed volume) {
  return With<SoundChannel>(Instances(), channel, [&](SoundChannel& c) {
    c.volume = volume;
    return ComponentResult(noErr);
  });
}

ComponentResult SGGetChannelVolume(SGChannel channel, ShortFixed* volume) {
  return With<SoundChannel>(Instances(), channel, [&](SoundChannel& c) {
    *volume = c.volume;
    return ComponentResult(noErr);
  });
}

ComponentResult SGStartPreview(SeqGrabComponent grabber) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  g->previewing = true;
  g->paused = false;
  for (uintptr_t id : g->channels)
    if (VideoChannel* c = Instances().Find<VideoChannel>(id))
      if (Digitizer* d = ChannelDigitizer(*c); d && d->source)
        d->source->Start(c->bounds.right - c->bounds.left, c->bounds.bottom - c->bounds.top);
  return noErr;
}

ComponentResult SGStop(SeqGrabComponent grabber) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr) return badComponentInstance;
  FinishRecording(*g);
  g->previewing = false;
  return noErr;
}

ComponentResult SGPause(SeqGrabComponent grabber, Boolean pause) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr) return badComponentInstance;
  g->paused = pause != 0;
  return noErr;
}

ComponentResult SGIdle(SeqGrabComponent grabber) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  if (g == nullptr) return badComponentInstance;
  if (!g->previewing || g->paused) return noErr;
  OSErr result = noErr;
  for (uintptr_t id : g->channels) {
    VideoChannel* c = Instances().Find<VideoChannel>(id);
    if (c == nullptr || !(c->usage & (seqGrabPreview | seqGrabRecord))) continue;
    const std::vector<unsigned char>* frame = nullptr;
    OSErr err = DeliverFrame(*c, g->port, &frame);
    // A timed recording in real time takes every frame its source makes:
    // the recording's idles come at the source's own rate, so one that
    // comes a moment before the source's next frame would otherwise leave
    // it to the next idle, which a little lateness puts past the frame
    // after. Such an idle looks again shortly, within the same frame time.
    const bool timed = g->recorder && g->maxRecordTicks > 0 && (c->usage & seqGrabRecord);
    for (int look = 0; timed && State().host.pacing == Pacing::kRealTime && !frame && err == noErr && look < kLooksPerIdle &&
                       !StopRequested();
         ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kLookAgainMilliseconds));
      err = DeliverFrame(*c, g->port, &frame);
    }
    if (result == noErr) result = err;
    if (frame && g->recorder && (c->usage & seqGrabRecord)) {
      // A camera's frames keep the times its driver stamped them with, so
      // the file plays at the camera's own pace; other sources record one
      // frame per idle at the channel's rate when step-paced, and at the
      // clock's times in real time.
      const double rate = c->frameRate > 0 ? c->frameRate / 65536.0 : 30.0;
      const Digitizer* d = ChannelDigitizer(*c);
      const double stamped = d && d->source ? d->source->FrameTime() : 0;
      double at;
      if (stamped > 0) {
        if (g->framesRecorded == 0)
          g->firstFrameTime = State().host.pacing == Pacing::kStep ? stamped : stamped - SecondsSince(g->recordStart);
        at = std::max(stamped - g->firstFrameTime, g->framesRecorded ? g->lastFrameAt + 1e-3 : 0.0);
      } else {
        at = State().host.pacing == Pacing::kStep ? double(g->framesRecorded) / rate : SecondsSince(g->recordStart);
      }
      // A timed recording holds its length and no more.
      if (g->maxRecordTicks > 0 && at >= double(g->maxRecordTicks) / 60.0) continue;
      const int width = c->bounds.right - c->bounds.left;
      if (!g->recorder->AddFrame(frame->data(), StagingRowBytes(width), at)) {
        // What was written stays playable; the preview goes on.
        ReportProblem("the recording stopped: " + g->recorder->error());
        State().outcomes.recordingFailed = true;
        UpdateHealth([](VideoHealth& h) { ++h.recordingsFailed; });
        FinishRecording(*g);
        SysBeep(10);
        return dskFulErr;
      }
      ++g->framesRecorded;
      g->lastFrameAt = at;
    }
  }
  if (g->recorder && !g->recorder->HasPictures()) {
    // Sound alone: what has come up to now (step-paced, an idle's worth at
    // the channel's rate), a timed recording no longer than its length.
    double at = State().host.pacing == Pacing::kStep ? double(++g->framesRecorded) / g->recordRate : SecondsSince(g->recordStart);
    if (g->maxRecordTicks > 0) at = std::min(at, double(g->maxRecordTicks) / 60.0);
    if (!g->recorder->AddSound(at)) {
      ReportProblem("the recording stopped: " + g->recorder->error());
      State().outcomes.recordingFailed = true;
      UpdateHealth([](VideoHealth& h) { ++h.recordingsFailed; });
      FinishRecording(*g);
      SysBeep(10);
      return dskFulErr;
    }
    g->lastFrameAt = at;
  }
  return result;
}

ComponentResult SGUpdate(SeqGrabComponent grabber, RgnHandle) {
  return Instances().Find<Grabber>(grabber) ? noErr : badComponentInstance;
}

VideoDigitizerComponent SGGetVideoDigitizerComponent(SGChannel channel) {
  VideoChannel* c = Instances().Find<VideoChannel>(channel);
  if (c == nullptr) return nullptr;
  ChannelDigitizer(*c);
  if (c->digitizer == 0 && !c->unavailable.empty()) ReportProblem(std::exchange(c->unavailable, {}));
  return reinterpret_cast<VideoDigitizerComponent>(c->digitizer);
}

ComponentResult SGSetVideoDigitizerComponent(SGChannel channel, VideoDigitizerComponent digitizer) {
  VideoChannel* c = Instances().Find<VideoChannel>(channel);
  if (c == nullptr || Instances().Find<Digitizer>(digitizer) == nullptr) return badComponentInstance;
  const auto id = reinterpret_cast<uintptr_t>(digitizer);
  c->unavailable.clear();
  if (c->digitizer != id) {
    const uintptr_t old = c->digitizer;
    c->digitizer = id;
    if (old != 0) Instances().Erase(old);
  }
  return noErr;
}

ComponentResult SGVideoDigitizerChanged(SGChannel channel) {
  return Instances().Find<VideoChannel>(channel) ? noErr : badComponentInstance;
}
