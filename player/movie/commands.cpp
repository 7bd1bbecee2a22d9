/*
 * Prints what the capture layer knows: its digitizers, its codecs and the test scene's exact
 * geometry. The three commands keep no state between calls; each asks the capture layer, formats
 * the answer on stdout and returns kExitOk. Finding no camera is a normal outcome too: ListSources
 * then adds the text NoCameraAdvice builds from the device nodes in /dev.
 */
#include "player/movie/commands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/capture/capture_host.h"
#include "platform/capture/capture_platform.h"
#include "platform/capture/test_scene.h"
#include "player/movie/movie_player.h"

namespace kelvora::player {

// What to check when no camera shows: whether the kernel made a device
// for it, and whether this user may open the ones there are.
namespace {

std::string NoCameraAdvice() {
  std::vector<std::string> nodes;
  std::error_code ec;
  // With the error code given, a /dev that cannot be opened yields no entries, and the advice is
  // then the one for no device.
  for (const auto& entry : std::filesystem::directory_iterator("/dev", ec))
    if (entry.path().filename().string().rfind("video", 0) == 0) nodes.push_back(entry.path().string());
  // Directory order is unspecified. The sort is by text, so video10 comes before video2.
  std::sort(nodes.begin(), nodes.end());
  if (nodes.empty())
    return "No camera found: the kernel has made no /dev/video* device. Check that the camera is plugged in\n"
           "(lsusb), that its driver is loaded (dmesg | grep -i video), or, in a virtual machine or container,\n"
           "that the device is passed through.\n";
  std::string advice = "No camera could be used:\n";
  bool denied = false;
  for (const std::string& node : nodes) {
    // This is reached when no digitizer had a /dev/ path, so a node that can be opened and still
    // was not offered is taken to be no capture device.
    if (access(node.c_str(), R_OK | W_OK) == 0) {
      advice += "  " + node + ": not a capture device (a metadata or output node)\n";
    } else {
      advice += "  " + node + ": " + std::strerror(errno) + "\n";
      // Only a refused permission brings the advice about the video group; another error, such as
      // a node that has vanished, would not be cured by it.
      denied = denied || errno == EACCES;
    }
  }
  if (denied)
    advice += "Cameras belong to the video group: join it (sudo usermod -aG video $USER) and log in again;\n"
              "`groups` then lists video.\n";
  return advice;
}

}  // namespace

int ListSources() {
  const auto digitizers = kelvora::capture::Digitizers();
  for (size_t i = 0; i < digitizers.size(); ++i) {
    std::printf("%zu  %s\n", i + 1, digitizers[i].name.c_str());
    // A path under /dev/ marks a camera; other entries, such as the test scene with its empty
    // path, have nothing more to describe.
    if (digitizers[i].path.rfind("/dev/", 0) != 0) continue;
    std::string card, listing, problem;
    if (kelvora::capture::DescribeCamera(digitizers[i].path, &card, &listing, &problem))
      std::printf("    %s\n%s", card.c_str(), listing.c_str());
    else
      std::printf("    (%s)\n", problem.c_str());
  }
  const bool camera = std::any_of(digitizers.begin(), digitizers.end(),
                                  [](const auto& d) { return d.path.rfind("/dev/", 0) == 0; });
  if (!camera) {
    // The test scene stands in; asking the grabber would say so again.
    const auto scene = std::find_if(digitizers.begin(), digitizers.end(), [](const auto& d) { return d.path.empty(); });
    std::printf("videoSource 0 or 1 takes the grabber's own choice: %s\n%s", scene == digitizers.end() ? "the test scene" : scene->name.c_str(), NoCameraAdvice().c_str());
    return kExitOk;
  }
  // OwnChoice counts from 1, like the numbers printed above, so 1 stands for digitizers[0].
  std::printf("videoSource 0 or 1 takes the grabber's own choice: %s\n",
              digitizers[size_t(kelvora::capture::OwnChoice()) - 1].name.c_str());
  return kExitOk;
}

int ListCodecs() {
  CodecNameSpecListPtr list = nullptr;
  GetCodecNameList(&list, 1);
  for (int i = 0; list && i < list->count; ++i) {
    // The name is a Pascal string: its first byte is the length and no zero ends it. A first byte
    // of 5 prints the five bytes after it.
    const unsigned char* name = list->list[size_t(i)].typeName;
    const std::string encoder = kelvora::capture::EncoderOf(list->list[size_t(i)].codec);
    std::printf("%d  %.*s (%s)\n", i + 1, int(name[0]), reinterpret_cast<const char*>(name + 1),
                encoder.empty() ? "?" : encoder.c_str());
  }
  // The names are read in place from the list, so it is released only after the loop.
  DisposeCodecNameList(list);
  return kExitOk;
}

// Colours, points and rectangles are written in Lingo's own notation, rectangles as left, top,
// right, bottom, so they can be compared with a movie's values.
int PrintSceneTruth(int64_t frame, int width, int height) {
  const auto truth = kelvora::capture::scene::TruthOf(frame, width, height);
  std::printf("frame %lld at %dx%d\n", static_cast<long long>(frame), width, height);
  for (const auto& d : truth.discs)
    std::printf("disc %s rgb(%d, %d, %d) centre point(%d, %d) radius %d\n", d.name.c_str(), d.colour.r, d.colour.g,
                d.colour.b, d.x, d.y, d.radius);
  const auto& s = truth.square;
  std::printf("square rgb(%d, %d, %d) rect(%d, %d, %d, %d)\n", truth.squareColour.r, truth.squareColour.g,
              truth.squareColour.b, s.left, s.top, s.right, s.bottom);
  std::printf("still rect(%d, %d, %d, %d)\n", truth.still.left, truth.still.top, truth.still.right, truth.still.bottom);
  return kExitOk;
}

}  // namespace kelvora::player
