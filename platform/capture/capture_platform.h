// The capture platform: start and stop, components, the sequence grabber
// and its channels, video digitizers, the tick clock and the beep.
//
// Component instances are numbers that are never reused: an operation on
// an instance that was closed (or never opened) returns badComponentInstance
// and touches nothing. All calls come from the host's thread; a digitizer
// writes into the grabber's buffer only inside SGIdle.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/capture/components.h"
#include "platform/capture/quickdraw.h"
#include "platform/gdi/gdi.h"

// The compressors recordings can use, as the codec name list gives them.
using CodecType = OSType;
using CodecQ = uint32_t;  // quality: 0 minimum, 256 low, 512 normal, 768 high, 1023 maximum, 1024 lossless

inline constexpr CodecQ codecMinQuality = 0, codecLowQuality = 256, codecNormalQuality = 512,
                        codecHighQuality = 768, codecMaxQuality = 1023, codecLosslessQuality = 1024;

struct CodecNameSpec {
  CodecComponent codec;
  CodecType cType;  // the four-character code the movie file stores
  unsigned char typeName[32];  // a length byte, then at most 31 characters
  char** name;  // unused: null
};
struct CodecNameSpecList {
  int16_t count;
  std::vector<CodecNameSpec> list;
};
using CodecNameSpecListPtr = CodecNameSpecList*;

OSErr GetCodecNameList(CodecNameSpecListPtr* list, int16_t showAll);
OSErr DisposeCodecNameList(CodecNameSpecListPtr list);

struct CodecInfo {
  unsigned char typeName[32];
  CodecType cType;
};
// The description of a compressor; cType 0 matches any type.
OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent codec);


using ComponentResult = int32_t;
using Fixed = int32_t;  // 16.16
using ShortFixed = int16_t;  // 8.8

inline constexpr OSErr badComponentInstance = static_cast<OSErr>(-2002);
inline constexpr OSErr noDeviceForChannel = -9400;
inline constexpr OSErr couldntGetRequiredComponent = -9405;
inline constexpr OSErr gestaltUndefSelectorErr = -5551;
inline constexpr OSErr eofErr = -39;
inline constexpr OSErr dskFulErr = -34;
// The digitizer's device failed or went away during capture.
inline constexpr OSErr digitizerErr = -2207;

inline constexpr OSType SeqGrabComponentType = FourCC("grab");
inline constexpr OSType videoDigitizerComponentType = FourCC("vdig");
inline constexpr OSType VideoMediaType = FourCC("vide");
inline constexpr OSType SoundMediaType = FourCC("soun");
inline constexpr OSType gestaltQuickTime = FourCC("qtim");

// Channel usage bits.
inline constexpr long seqGrabRecord = 1;
inline constexpr long seqGrabPreview = 2;
inline constexpr long seqGrabPlayDuringRecord = 4;

// ---------------------------------------------------------------- start and stop

// Start and stop nest: the platform stays up until every start has been
// matched by a stop, and extra stops are ignored.
OSErr InitializeQTML(long flags);
void TerminateQTML();
OSErr EnterMovies();
void ExitMovies();
// "qtim" answers the platform's version with noErr; other selectors are
// unknown.
OSErr Gestalt(OSType selector, long* response);

// ---------------------------------------------------------------- components

// The component after previous (from the start when previous is null)
// that matches the description's non-zero fields; null after the last.
// There is one sequence grabber and the digitizers in a stable order:
// the test scene, each camera, then the host's movie file if it gave one.
Component FindNextComponent(Component previous, const ComponentDescription* description);
ComponentInstance OpenComponent(Component component);  // null when it cannot be opened
OSErr CloseComponent(ComponentInstance instance);
// The name of a component, as `kelvora sources` shows it.
const char* ComponentName(Component component);

// ---------------------------------------------------------------- sequence grabber

ComponentResult SGInitialize(SeqGrabComponent grabber);
// Where the grabber draws: the picture its video channels fill.
ComponentResult SGSetGWorld(SeqGrabComponent grabber, CGrafPtr port, GDHandle device);
// A new channel of the given media type. A video channel starts with the
// grabber's own choice of digitizer (see the host settings).
ComponentResult SGNewChannel(SeqGrabComponent grabber, OSType mediaType, SGChannel* channel);
ComponentResult SGDisposeChannel(SeqGrabComponent grabber, SGChannel channel);
ComponentResult SGSetChannelUsage(SGChannel channel, long usage);
ComponentResult SGSetFrameRate(SGChannel channel, Fixed framesPerSecond);
ComponentResult SGGetFrameRate(SGChannel channel, Fixed* framesPerSecond);
// The part of the grabber's picture the channel's video lands in.
ComponentResult SGSetChannelBounds(SGChannel channel, const Rect* bounds);
ComponentResult SGGetChannelBounds(SGChannel channel, Rect* bounds);
ComponentResult SGSetChannelVolume(SGChannel channel, ShortFixed volume);
ComponentResult SGGetChannelVolume(SGChannel channel, ShortFixed* volume);
ComponentResult SGStartPreview(SeqGrabComponent grabber);
ComponentResult SGStop(SeqGrabComponent grabber);
ComponentResult SGPause(SeqGrabComponent grabber, Boolean pause);
// Gives the grabber time: each previewing video channel draws its
// digitizer's newest frame into its bounds. A digitizer that fails is
// reported once by the result; the picture keeps its last frame.
ComponentResult SGIdle(SeqGrabComponent grabber);
ComponentResult SGUpdate(SeqGrabComponent grabber, RgnHandle updateRgn);
VideoDigitizerComponent SGGetVideoDigitizerComponent(SGChannel channel);
// The channel takes the digitizer over: it closes the one it had, and
// closes this one when it is disposed of.
ComponentResult SGSetVideoDigitizerComponent(SGChannel channel, VideoDigitizerComponent digitizer);
ComponentResult SGVideoDigitizerChanged(SGChannel channel);

// ---------------------------------------------------------------- channel settings

// Relocatable memory blocks.
using Handle = char**;
Handle NewHandle(Size size);  // zero-filled; null when out of memory
void DisposeHandle(Handle h);  // null is ignored
Size GetHandleSize(Handle h);
OSErr SetHandleSize(Handle h, Size size);

// A channel's settings as an opaque record. Flattened, it is a byte block
// of our own: a magic number, a version, the channel kind, the settings,
// and a checksum. A block that is cut short, foreign, of the other kind of
// channel or fails its checksum is refused, and nothing is applied.
struct UserDataRecord;
using UserData = UserDataRecord*;
void DisposeUserData(UserData data);
OSErr PutUserDataIntoHandle(UserData data, Handle h);  // the block, resized to fit
OSErr NewUserDataFromHandle(Handle h, UserData* data);
ComponentResult SGGetChannelSettings(SeqGrabComponent grabber, SGChannel channel, UserData* data, long flags);
// Applies all of the settings, or (refusing the block) none of them.
ComponentResult SGSetChannelSettings(SeqGrabComponent grabber, SGChannel channel, UserData data, long flags);

// The channel's settings dialog, served by the host (capture_host.h). It
// returns when the user closes it; confirmed changes are in effect then.
ComponentResult SGSettingsDialog(SeqGrabComponent grabber, SGChannel channel, short numPanels, void* panelList,
                                 long flags, void* proc, long procRefNum);

inline constexpr OSErr settingsRefusedErr = -9408;

// ---------------------------------------------------------------- compression and recording

ComponentResult SGGetVideoCompressor(SGChannel channel, int16_t* depth, CodecComponent* compressor,
                                     CodecQ* spatialQuality, CodecQ* temporalQuality, long* keyFrameRate);
// paramErr for a compressor that is not in the name list.
ComponentResult SGSetVideoCompressor(SGChannel channel, int16_t depth, CodecComponent compressor,
                                     CodecQ spatialQuality, CodecQ temporalQuality, long keyFrameRate);

// A file named by the movie or chosen by the user: a path, relative to the
// working directory unless it starts with '/'.
struct FSSpec {
  int16_t vRefNum;
  int32_t parID;
  unsigned char name[256];  // a length byte, then the path
};
inline constexpr OSErr fnfErr = -43;
inline constexpr OSErr dupFNErr = -48;  // something that may not be replaced stands there
// An FSSpec for a path (a length-prefixed text); fnfErr when no file is there yet.
OSErr FSMakeFSSpec(int16_t vRefNum, int32_t dirID, const unsigned char* name, FSSpec* spec);

struct StandardFileReply {
  Boolean sfGood;  // the user confirmed
  FSSpec sfFile;
};
// The save-file dialog, served by the host (capture_host.h): prompt and
// default name are length-prefixed texts.
void StandardPutFile(const unsigned char* prompt, const unsigned char* defaultName, StandardFileReply* reply);

inline constexpr long createMovieFileDontCreateMovie = 0x20000000;
inline constexpr long createMovieFileDontOpenFile = 0x40000000;
inline constexpr long createMovieFileDontCreateResFile = 0x10000000;
inline constexpr int16_t smSystemScript = -1;
// Makes the file, empty (replacing one that is there), and leaves it closed.
OSErr CreateMovieFile(const FSSpec* spec, OSType creator, int16_t scriptTag, long flags, int16_t* resRefNum,
                      void** movie);
OSErr DeleteMovieFile(const FSSpec* spec);
inline constexpr int16_t mDownMask = 2, mUpMask = 4;
void FlushEvents(int16_t whichMask, int16_t stopMask);  // the player keeps no pending mouse events

inline constexpr long seqGrabToDisk = 1;
ComponentResult SGSetDataOutput(SeqGrabComponent grabber, const FSSpec* movieFile, long whereFlags);
// Starts writing the grabber's channels into the output file; every idle
// then adds the new frame. SGStop (or closing the grabber or disposing of
// its video channel) finishes the file.
ComponentResult SGStartRecord(SeqGrabComponent grabber);
// The length of the next recording, in ticks (0: until it is stopped): a
// timed recording holds exactly that much, its last frame lasting to the
// end, and frames past the end are left out.
ComponentResult SGSetMaximumRecordTime(SeqGrabComponent grabber, unsigned long ticks);

// ---------------------------------------------------------------- digitizer

inline constexpr int16_t ntscIn = 0;
inline constexpr int16_t palIn = 1;
inline constexpr int16_t secamIn = 2;
inline constexpr int16_t ntscReallyIn = 3;

ComponentResult VDGetInput(VideoDigitizerComponent digitizer, int16_t* input);
ComponentResult VDSetInput(VideoDigitizerComponent digitizer, int16_t input);
ComponentResult VDSetInputStandard(VideoDigitizerComponent digitizer, int16_t standard);
// Picture controls, 0 to 65535 in the digitizer's own units.
ComponentResult VDGetHue(VideoDigitizerComponent digitizer, uint16_t* hue);
ComponentResult VDSetHue(VideoDigitizerComponent digitizer, uint16_t* hue);
ComponentResult VDGetSaturation(VideoDigitizerComponent digitizer, uint16_t* saturation);
ComponentResult VDSetSaturation(VideoDigitizerComponent digitizer, uint16_t* saturation);
ComponentResult VDGetBrightness(VideoDigitizerComponent digitizer, uint16_t* brightness);
ComponentResult VDSetBrightness(VideoDigitizerComponent digitizer, uint16_t* brightness);
ComponentResult VDGetContrast(VideoDigitizerComponent digitizer, uint16_t* contrast);
ComponentResult VDSetContrast(VideoDigitizerComponent digitizer, uint16_t* contrast);
ComponentResult VDGetSharpness(VideoDigitizerComponent digitizer, uint16_t* sharpness);
ComponentResult VDSetSharpness(VideoDigitizerComponent digitizer, uint16_t* sharpness);

// ---------------------------------------------------------------- clock and beep

// Ticks since the process started, 60 per second, never going back.
uint32_t TickCount();

// The user asked the running work to stop (Ctrl-C, SIGTERM): the host says
// so, from its signal handler too, and every loop that can run long (a
// timed recording, averaging many frames) ends within a frame's time,
// leaving what it made complete. The host clears it once it has stopped.
void RequestStop();
bool StopRequested();
void ClearStopRequest();
// The capture platform's short beep; the host decides what it is. Each
// is counted, whatever the handler does.
void SysBeep(int16_t duration);
void SetSysBeepHandler(void (*handler)(int16_t duration));
int SysBeepsSounded();  // since the process started
