// Component, sequence grabber and digitizer handle types of the capture
// platform. The operations on them live with the capture sources.
#pragma once

#include <cstdint>

using OSType = uint32_t;
using CodecComponent = uint32_t;  // a compressor's identifier: stable across runs

// A four-character code, first character in the high byte: FourCC("grab").
constexpr OSType FourCC(const char (&code)[5]) {
  return OSType(uint8_t(code[0])) << 24 | OSType(uint8_t(code[1])) << 16 | OSType(uint8_t(code[2])) << 8 |
         OSType(uint8_t(code[3]));
}

// A search pattern for components; zero fields match anything.
struct ComponentDescription {
  OSType componentType;
  OSType componentSubType;
  OSType componentManufacturer;
  uint32_t componentFlags;
  uint32_t componentFlagsMask;
};

struct ComponentRecord;
using Component = ComponentRecord*;
struct ComponentInstanceRecord;
using ComponentInstance = ComponentInstanceRecord*;
using SeqGrabComponent = ComponentInstance;
using SGChannel = ComponentInstance;
using VideoDigitizerComponent = ComponentInstance;
