// Bytes of any kind as a channel's settings block: refused whole or
// applied whole, never read past their end.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/capture/capture_platform.h"
#include "platform/capture/capture_host.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SeqGrabComponent grabber = [] {
    kelvora::capture::SetCameraSearch(false);
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kTestScene, ""});
    const ComponentDescription grab{SeqGrabComponentType, 0, 0, 0, 0};
    SeqGrabComponent g = OpenComponent(FindNextComponent(nullptr, &grab));
    SGInitialize(g);
    return g;
  }();
  SGChannel video = nullptr, sound = nullptr;
  SGNewChannel(grabber, VideoMediaType, &video);
  SGNewChannel(grabber, SoundMediaType, &sound);
  Handle h = NewHandle(Size(size));
  if (size) std::memcpy(*h, data, size);
  UserData settings = nullptr;
  NewUserDataFromHandle(h, &settings);
  SGSetChannelSettings(grabber, video, settings, 0);
  SGSetChannelSettings(grabber, sound, settings, 0);
  // What was applied can be read back and applied again.
  UserData again = nullptr;
  SGGetChannelSettings(grabber, video, &again, 0);
  SGSetChannelSettings(grabber, video, again, 0);
  DisposeUserData(again);
  DisposeUserData(settings);
  DisposeHandle(h);
  SGDisposeChannel(grabber, video);
  SGDisposeChannel(grabber, sound);
  return 0;
}
