// The host interfaces shared by the kelvora host and its xtras.
//
// An xtra and its host offer each other tables of operations (abstract
// classes) fetched by interface id. Every interface starts with the three
// COM-style operations QueryInterface, AddRef and Release. Calls cross the
// boundary only as error codes: no C++ exception may leave an operation.
// All operations are called on the host's thread only.
#pragma once

#include <cstdint>
#include <cstring>

using MoaLong = int32_t;
using MoaUlong = uint32_t;
using MoaError = int32_t;
using MoaBool = int32_t;
using MoaMmSymbol = int32_t;

// ---------------------------------------------------------------- ids

struct MoaID {
  uint32_t data1;
  uint16_t data2;
  uint16_t data3;
  uint8_t data4[8];
};
static_assert(sizeof(MoaID) == 16);
using MoaClassID = MoaID;
using MoaInterfaceID = MoaID;

inline bool operator==(const MoaID& a, const MoaID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// clang-format off
inline constexpr MoaID IID_IMoaUnknown      {0x17337127, 0x431c, 0x45cf, {0xa2, 0x58, 0x2c, 0x90, 0x09, 0x84, 0xe4, 0x0a}};
inline constexpr MoaID IID_IMoaCallback     {0x9385ac0a, 0x5a2c, 0x4d15, {0xba, 0xec, 0xe1, 0x52, 0x91, 0x12, 0x70, 0xa3}};
inline constexpr MoaID IID_IMoaCalloc       {0xe3f3e5d7, 0xc536, 0x4876, {0x93, 0x88, 0xdf, 0xd3, 0xac, 0xfd, 0x49, 0xa7}};
inline constexpr MoaID IID_IMoaCache        {0x197259aa, 0x2380, 0x4034, {0x9d, 0xbb, 0x71, 0xe8, 0xa8, 0xe8, 0x0a, 0x40}};
inline constexpr MoaID IID_IMoaDict         {0x80edbf95, 0xe464, 0x4de3, {0x9b, 0x46, 0xe9, 0x9e, 0xf1, 0x67, 0xc9, 0xe2}};
inline constexpr MoaID IID_IMoaRegister     {0x5895768f, 0x9779, 0x4f52, {0xb8, 0x0b, 0xe5, 0x74, 0x72, 0x01, 0x04, 0x75}};
inline constexpr MoaID IID_IMoaMmXScript    {0x3e82a303, 0x0022, 0x4286, {0x92, 0x9b, 0xe8, 0x5a, 0xb3, 0x3d, 0x27, 0x6f}};
inline constexpr MoaID IID_IMoaHandle       {0x33213285, 0x4105, 0x481c, {0x98, 0x02, 0x02, 0x2a, 0x53, 0x54, 0x6d, 0x63}};
inline constexpr MoaID IID_IMoaAppInfo      {0x5a03da13, 0x68c8, 0x41d4, {0xb5, 0x09, 0xe0, 0xad, 0x4a, 0xfd, 0x02, 0xa5}};
inline constexpr MoaID IID_IMoaMmValue      {0x7102cf3e, 0x7127, 0x44e4, {0x88, 0xa6, 0xf1, 0x0f, 0x82, 0xf3, 0x2f, 0x83}};
inline constexpr MoaID IID_IMoaMmUtils      {0x08ec7c02, 0x1c17, 0x4f36, {0xad, 0x4e, 0x61, 0x6a, 0x9b, 0x21, 0xfe, 0xc9}};
inline constexpr MoaID IID_IMoaMmList       {0x28c16d2f, 0xcb91, 0x41ee, {0x98, 0x01, 0x9a, 0x9b, 0x62, 0x4a, 0x48, 0x92}};
inline constexpr MoaID IID_IMoaMmListIntegers {0x5b52c908, 0xc2b2, 0x4480, {0xb4, 0xd7, 0x19, 0xce, 0x3e, 0xa8, 0x2c, 0x6f}};
inline constexpr MoaID IID_IMoaDrPlayer     {0x5595d5fb, 0xa28c, 0x4fce, {0xae, 0x9f, 0xca, 0xdf, 0x99, 0xf9, 0xb6, 0x69}};
inline constexpr MoaID IID_IMoaDrMovie      {0xc0439113, 0x9232, 0x4257, {0x99, 0xcd, 0x39, 0x2b, 0xd2, 0xca, 0x2e, 0x15}};
inline constexpr MoaID IID_IMoaMmGC         {0x1463467e, 0xb205, 0x4648, {0x92, 0x9a, 0x41, 0x6c, 0x74, 0xb7, 0x63, 0x9a}};
inline constexpr MoaID IID_IMoaDrCast       {0x3fdbe88c, 0x0e00, 0x4b10, {0x88, 0xfa, 0xf0, 0x3d, 0x83, 0x52, 0x0b, 0x69}};
inline constexpr MoaID IID_IMoaDrCastMem    {0x935a5f34, 0x21ba, 0x48dc, {0xa1, 0x61, 0xfe, 0xac, 0x4a, 0x10, 0x4e, 0xd1}};
inline constexpr MoaID IID_IMoaDrUtils      {0xfa88df26, 0x9bec, 0x425c, {0x9b, 0xdd, 0xdf, 0x6b, 0xb1, 0x07, 0xcd, 0x33}};
// The interface id a class's own record answers to in the class information.
inline constexpr MoaID IID_IMoaClassFactory {0xfaae9a55, 0x1d2f, 0x40ed, {0xa9, 0x61, 0x15, 0x18, 0x61, 0x13, 0x5e, 0xf7}};
// clang-format on

// ---------------------------------------------------------------- errors

inline constexpr MoaError kMoaErr_NoErr = 0;
inline constexpr MoaError kMoaErr_OutOfMem = static_cast<MoaError>(0x80040002u);
inline constexpr MoaError kMoaErr_CantUnloadNow = static_cast<MoaError>(0x80040003u);
inline constexpr MoaError kMoaErr_BadInterface = static_cast<MoaError>(0x80040004u);
inline constexpr MoaError kMoaErr_BadClass = static_cast<MoaError>(0x80040005u);
inline constexpr MoaError kMoaErr_BadParam = static_cast<MoaError>(0x80040006u);
inline constexpr MoaError kMoaErr_NotFound = static_cast<MoaError>(0x80040007u);
// Value conversions that met a value of another kind.
inline constexpr MoaError kMoaMmErr_IntegerExpected = static_cast<MoaError>(0x80040101u);
inline constexpr MoaError kMoaMmErr_FloatExpected = static_cast<MoaError>(0x80040102u);
inline constexpr MoaError kMoaMmErr_StringExpected = static_cast<MoaError>(0x80040103u);
inline constexpr MoaError kMoaMmErr_SymbolExpected = static_cast<MoaError>(0x80040104u);
inline constexpr MoaError kMoaMmErr_PointExpected = static_cast<MoaError>(0x80040105u);
inline constexpr MoaError kMoaMmErr_RectExpected = static_cast<MoaError>(0x80040106u);
inline constexpr MoaError kMoaMmErr_ListExpected = static_cast<MoaError>(0x80040107u);
inline constexpr MoaError kMoaMmErr_IndexOutOfRange = static_cast<MoaError>(0x80040108u);
inline constexpr MoaError kMoaMmErr_BadValue = static_cast<MoaError>(0x80040109u);
// A media request the member cannot answer.
inline constexpr MoaError kMoaDrErr_MediaNotAvailable = static_cast<MoaError>(0x80040201u);

// ---------------------------------------------------------------- values

// A host value: a type tag and a payload of 32 bits each. The payload of
// integers, symbols and VOID is the value itself; every other kind refers to
// the host's value store. Whoever makes or fetches a value owns it and gives
// it back with ValueRelease exactly once.
struct MoaMmValue {
  MoaUlong type;
  MoaUlong payload;
};
static_assert(sizeof(MoaMmValue) == 8);

enum MoaMmValueType : MoaUlong {
  kMoaMmValueType_Void = 0,
  kMoaMmValueType_Integer = 1,
  kMoaMmValueType_Symbol = 2,
  kMoaMmValueType_Float = 3,
  kMoaMmValueType_String = 4,
  kMoaMmValueType_List = 5,
  kMoaMmValueType_PropList = 6,
  kMoaMmValueType_Point = 7,
  kMoaMmValueType_Rect = 8,
  kMoaMmValueType_Object = 9,
};

inline constexpr MoaMmValue kVoidMoaMmValue{kMoaMmValueType_Void, 0};

struct MoaRect {
  MoaLong top, left, bottom, right;
};
struct MoaPoint {
  MoaLong y, x;
};

// One Lingo call of an xtra method. pArgs[0] is the object itself; the
// method's own arguments follow from pArgs[1]. The host owns the arguments;
// resultValue starts VOID and belongs to the host once the call returns.
struct MoaMmCallInfo {
  void* xinst;
  MoaLong methodFlags;
  MoaLong methodSelector;
  MoaMmValue resultValue;
  MoaLong nargs;
  MoaMmValue* pArgs;
};

// ---------------------------------------------------------------- interfaces

struct IMoaUnknown {
  virtual MoaError QueryInterface(const MoaInterfaceID* iid, void** out) = 0;
  virtual MoaUlong AddRef() = 0;
  virtual MoaUlong Release() = 0;

 protected:
  ~IMoaUnknown() = default;
};

// Object services: hands out the host's services by interface id. A
// service received holds one reference, given back with Release.
struct IMoaCallback : IMoaUnknown {};

// The host allocator. [any time] Blocks are not relocatable.
struct IMoaCalloc : IMoaUnknown {
  virtual void* NRAlloc(MoaUlong size) = 0;  // null when out of memory
  virtual void NRFree(void* block) = 0;
};

// Relocatable memory handles of the host.
using MoaHandle = void*;
struct IMoaHandle : IMoaUnknown {
  virtual MoaHandle Alloc(MoaUlong size) = 0;  // zero-filled; null when out of memory
  virtual void Free(MoaHandle h) = 0;
  virtual void* Lock(MoaHandle h) = 0;
  virtual void Unlock(MoaHandle h) = 0;
  virtual MoaUlong GetSize(MoaHandle h) = 0;
};

enum MoaAppInfoItem : MoaLong {
  kMoaAppInfo_ProductName = 1,
  kMoaAppInfo_ProductVersion = 2,
};
struct IMoaAppInfo : IMoaUnknown {
  // Copies the item's text, cut to size bytes including its terminator.
  virtual MoaError GetInfo(MoaLong item, char* text, MoaLong size) = 0;
};

// Registry dictionary. Types as stored: 6 Boolean (one byte), 9 C string.
inline constexpr MoaLong kMoaDictType_Bool = 6;
inline constexpr MoaLong kMoaDictType_CString = 9;
struct IMoaDict : IMoaUnknown {
  // Copies size bytes (a C string measures itself when size is 0).
  virtual MoaError Put(MoaLong type, const void* data, MoaLong size, const char* key) = 0;
  // Copies the entry into data, at most size bytes; kMoaErr_NotFound if absent.
  virtual MoaError Get(MoaLong type, void* data, MoaLong size, const char* key) = 0;
};

// The registry cache, offered to an xtra's Register.
struct IMoaCache : IMoaUnknown {
  // Adds an entry for (class, interface) and returns its dictionary, which
  // the cache keeps; the caller does not release it.
  virtual MoaError AddRegistryEntry(IMoaDict* xtraDict, const MoaClassID* classId,
                                    const MoaInterfaceID* iid, IMoaDict** regDict) = 0;
};

// Value conversions. Every conversion writes its output even when it fails
// (0, an empty text, an empty rect or point) and then returns an error code.
struct IMoaMmValue : IMoaUnknown {
  virtual MoaError ValueToInteger(const MoaMmValue* v, MoaLong* out) = 0;
  virtual MoaError ValueToFloat(const MoaMmValue* v, double* out) = 0;
  virtual MoaError ValueToString(const MoaMmValue* v, char* text, MoaLong size) = 0;
  virtual MoaError ValueToSymbol(const MoaMmValue* v, MoaMmSymbol* out) = 0;
  virtual MoaError ValueToPoint(const MoaMmValue* v, MoaPoint* out) = 0;
  virtual MoaError ValueToRect(const MoaMmValue* v, MoaRect* out) = 0;
  virtual MoaError ValueType(const MoaMmValue* v, MoaMmValueType* out) = 0;
  // The makers fill out with a new value that the caller owns.
  virtual MoaError IntegerToValue(MoaLong i, MoaMmValue* out) = 0;
  virtual MoaError FloatToValue(double f, MoaMmValue* out) = 0;
  virtual MoaError StringToValue(const char* text, MoaMmValue* out) = 0;
  virtual MoaError SymbolToValue(MoaMmSymbol s, MoaMmValue* out) = 0;
  virtual MoaError PointToValue(const MoaPoint* p, MoaMmValue* out) = 0;
  virtual MoaError RectToValue(const MoaRect* r, MoaMmValue* out) = 0;
  virtual MoaError StringToSymbol(const char* text, MoaMmSymbol* out) = 0;
  virtual MoaError SymbolToString(MoaMmSymbol s, char* text, MoaLong size) = 0;
  // A second, independently owned reference to the same value.
  virtual MoaError ValueAddRef(const MoaMmValue* v, MoaMmValue* out) = 0;
  virtual MoaError ValueRelease(MoaMmValue* v) = 0;
};

// The utility service offers the same conversions under its own id.
struct IMoaMmUtils : IMoaMmValue {};

struct IMoaMmList : IMoaUnknown {
  virtual MoaError NewListValue(MoaMmValue* out) = 0;
  virtual MoaError NewPropListValue(MoaMmValue* out) = 0;
  // The list keeps its own reference; the caller still releases v.
  virtual MoaError AppendValueToList(MoaMmValue* list, const MoaMmValue* v) = 0;
  virtual MoaError AppendValueToPropList(MoaMmValue* list, const MoaMmValue* prop, const MoaMmValue* v) = 0;
  virtual MoaLong CountElements(const MoaMmValue* list) = 0;  // 0 for anything not a list
  // Index from 1. out is a reference the caller owns (VOID when out of range).
  virtual MoaError GetValueByIndex(const MoaMmValue* list, MoaLong index, MoaMmValue* out) = 0;
  virtual MoaError GetPropertyNameByIndex(const MoaMmValue* list, MoaLong index, MoaMmValue* out) = 0;
};

// What this host's list service offers beyond the list calls above: a
// list of integers (every pixel's colour of a frame, say) filled many
// items per call, with room made for them first. A host may lack it; an
// xtra then appends its items one by one.
struct IMoaMmListIntegers : IMoaUnknown {
  // Room for count more items, so the appends that follow move none.
  virtual MoaError ReserveListItems(MoaMmValue* list, MoaLong count) = 0;
  virtual MoaError AppendIntegersToList(MoaMmValue* list, const MoaLong* items, MoaLong count) = 0;
};

// A window handle as the platform's graphics layer knows it.
struct MoaMmNativeGCInfo {
  MoaLong type;
  void* windowHandle;
};
struct IMoaMmGC : IMoaUnknown {
  virtual MoaError GetNativeGCInfo(MoaMmNativeGCInfo* out) = 0;
};

// A media descriptor: what a cast member's media is and where its data is.
struct MoaDrMediaInfo {
  MoaMmSymbol labelSymbol;
  MoaMmSymbol formatSymbol;
  void* mediaData;  // a global memory block (platform/gdi GlobalAlloc)
  MoaLong options;
  void* aux;
  void* reserved;
  MoaLong refValue;
};

struct IMoaDrCastMem : IMoaUnknown {
  // Fills mediaData with a block that the caller then owns.
  virtual MoaError GetMedia(MoaDrMediaInfo* info) = 0;
  // Replaces the member's media; the member takes ownership of mediaData.
  virtual MoaError AttachMedia(MoaDrMediaInfo* info) = 0;
};

struct IMoaDrCast : IMoaUnknown {
  // Non-zero when the cast has no such member; out holds a reference.
  virtual MoaError GetCastMem(MoaLong memberNumber, IMoaDrCastMem** out) = 0;
};

struct IMoaDrMovie : IMoaUnknown {
  virtual MoaError GetStageWindowGC(IMoaMmGC** out) = 0;  // out holds a reference
  // Calls the movie's handler; result may be null when none is wanted.
  virtual MoaError CallHandler(MoaMmSymbol name, MoaLong nargs, MoaMmValue* args, MoaMmValue* result) = 0;
  virtual MoaError GetNthCast(MoaLong n, IMoaDrCast** out) = 0;  // cast libraries from 1
};

struct IMoaDrPlayer : IMoaUnknown {
  virtual MoaError GetActiveMovie(IMoaDrMovie** out) = 0;  // out holds a reference
};

struct IMoaDrUtils : IMoaUnknown {
  virtual MoaError NewMediaInfo(MoaMmSymbol label, MoaMmSymbol format, void* mediaData, MoaLong options,
                                void* aux, MoaDrMediaInfo* out) = 0;
};

// Implemented by xtras.
struct IMoaRegister : IMoaUnknown {
  // [registry build] Enters the xtra's classes and their data in the cache.
  virtual MoaError Register(IMoaCache* cache, IMoaDict* xtraDict) = 0;
};
struct IMoaMmXScript : IMoaUnknown {
  // [one call at a time] Runs the method that callPtr->methodSelector names.
  virtual MoaError Call(MoaMmCallInfo* callPtr) = 0;
};

// ---------------------------------------------------------------- objects

// The host's part of every instance record: the host allocates a record of
// the size the xtra asks for, zero-fills it, fills this header and then
// runs the xtra's create procedure. The table's operations are the host's.
struct MoaObject;
struct MoaObjectTable {
  MoaError (*QueryInterface)(MoaObject* obj, const MoaInterfaceID* iid, void** out);
  MoaUlong (*AddRef)(MoaObject* obj);
  MoaUlong (*Release)(MoaObject* obj);
};
struct MoaObject {
  const MoaObjectTable* table;
  MoaUlong magicCookie;
  IMoaCallback* pCallback;
  IMoaCalloc* pCalloc;
  const MoaClassID* pClassID;
  MoaLong refCount;
};

using MoaCreateProc = MoaError (*)(MoaObject* obj);
using MoaDestroyProc = void (*)(MoaObject* obj);

// One row of a library's class information (40 bytes). The array ends with
// a row whose class and interface ids are both all zero.
struct MoaClassInterfaceInfo {
  MoaClassID classID;
  MoaLong classVersion;
  MoaInterfaceID interfaceID;
  MoaLong interfaceVersion;
};
static_assert(sizeof(MoaClassInterfaceInfo) == 40);

// The five exports of an xtra library, with C linkage.
extern "C" {
using DllGetClassFormProc = MoaError (*)(const MoaClassID* classId, MoaUlong* recordSize, MoaCreateProc* create,
                                         MoaDestroyProc* destroy);
using DllGetClassInfoProc = MoaError (*)(IMoaCalloc* calloc, MoaClassInterfaceInfo** info);
using DllGetInterfaceProc = MoaError (*)(MoaObject* obj, const MoaClassID* classId, const MoaInterfaceID* iid,
                                         void** out);
using DllGetClassObjectProc = MoaError (*)(const MoaClassID* classId, const MoaInterfaceID* iid, void** out);
using DllCanUnloadNowProc = MoaError (*)();
}
