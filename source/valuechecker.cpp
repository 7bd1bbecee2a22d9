// The class of the Kelvora xtra: its exports, its interfaces and the
// dispatch of each Lingo call to one handler.
#include "source/valuechecker.h"

#include <dlfcn.h>

#include <new>

HWND hwnd = nullptr;
HDC hDC = nullptr;
HDC videoHDC = nullptr;
void* gXtraFileRef = nullptr;
// Raised by BuildInterface and lowered by an interface's last Release; DllCanUnloadNow reads it.
MoaLong DllgXtraInterfaceCount = 0;

// ---------------------------------------------------------------- dispatch

MoaError TStdXtra_IMoaMmXScript::Call(MoaMmCallInfo* callPtr) {
  const MoaLong selector = callPtr->methodSelector;
  // Row 0 has a null handler and the last row is kMethodCount, so this test keeps the lookup from
  // calling null or reading past the table. A selector outside 1 to 37 still answers no error.
  if (selector < 1 || selector > kMethodCount) return kMoaErr_NoErr;
  try {
    (this->*kMethodTable[selector].handler)(callPtr);
  } catch (...) {
    // Nothing may cross the host boundary but an error code, and a method
    // answers 0 whatever happened to it.
  }
  return kMoaErr_NoErr;
}

// ---------------------------------------------------------------- interfaces

namespace {

// Builds one interface object on a record. The result is converted to Interface* before it becomes
// a void*, because the caller will use that address as the interface.
template <class Object, class Interface>
MoaError BuildInterface(TStdXtra* record, void** out) {
  // Raw host memory, matching the NRFree in Release. It is obtained before any count changes, so a
  // failure leaves nothing to undo.
  void* memory = record->moa.pCalloc->NRAlloc(sizeof(Object));
  if (memory == nullptr) {
    *out = nullptr;
    return kMoaErr_OutOfMem;
  }
  auto* object = new (memory) Object(record);
  // Two references: one for the object's initial refCount of 1, one for its existence. With one
  // further AddRef the record holds 3; the first Release gives back 1 and the last gives back 2.
  record->moa.table->AddRef(&record->moa);
  record->moa.table->AddRef(&record->moa);
  ++DllgXtraInterfaceCount;
  *out = static_cast<Interface*>(object);
  return kMoaErr_NoErr;
}

// A null class id counts as a match.
bool ClassMatches(const MoaClassID* classId) { return classId == nullptr || *classId == CLSID_TStdXtra; }

}  // namespace

MoaError Build_TStdXtra_IMoaRegister(TStdXtra* record, void** out) {
  return BuildInterface<TStdXtra_IMoaRegister, IMoaRegister>(record, out);
}

MoaError Build_TStdXtra_IMoaMmXScript(TStdXtra* record, void** out) {
  return BuildInterface<TStdXtra_IMoaMmXScript, IMoaMmXScript>(record, out);
}

// ---------------------------------------------------------------- exports

KELVORA_EXPORT MoaError DllGetClassForm(const MoaClassID* classId, MoaUlong* recordSize, MoaCreateProc* create,
                                        MoaDestroyProc* destroy) {
  if (!ClassMatches(classId)) return kMoaErr_BadClass;
  *recordSize = sizeof(TStdXtra);
  *create = MoaCreate_TStdXtra;
  *destroy = MoaDestroy_TStdXtra;
  return kMoaErr_NoErr;
}

KELVORA_EXPORT MoaError DllGetClassInfo(IMoaCalloc* calloc, MoaClassInterfaceInfo** info) {
  static constexpr int kRecords = 3;
  // One row more than kRecords: no count is returned, so the zeroed rows[3] marks the end. The
  // table is not kept here and passes to the caller.
  auto* rows = static_cast<MoaClassInterfaceInfo*>(calloc->NRAlloc((kRecords + 1) * sizeof(MoaClassInterfaceInfo)));
  if (rows == nullptr) return kMoaErr_OutOfMem;
  rows[0] = {CLSID_TStdXtra, kTStdXtraClassVersion, IID_IMoaClassFactory, 1};
  rows[1] = {CLSID_TStdXtra, kTStdXtraClassVersion, IID_IMoaRegister, 1};
  rows[2] = {CLSID_TStdXtra, kTStdXtraClassVersion, IID_IMoaMmXScript, 1};
  rows[3] = {};
  *info = rows;
  return kMoaErr_NoErr;
}

KELVORA_EXPORT MoaError DllGetInterface(MoaObject* obj, const MoaClassID* classId, const MoaInterfaceID* iid,
                                        void** out) {
  if (!ClassMatches(classId) || iid == nullptr) return kMoaErr_BadInterface;
  // The cast works because the object header is the record's first member, so both share one
  // address.
  auto* record = reinterpret_cast<TStdXtra*>(obj);
  if (*iid == IID_IMoaRegister) return Build_TStdXtra_IMoaRegister(record, out);
  if (*iid == IID_IMoaMmXScript) return Build_TStdXtra_IMoaMmXScript(record, out);
  return kMoaErr_BadInterface;
}

KELVORA_EXPORT MoaError DllGetClassObject(const MoaClassID*, const MoaInterfaceID*, void**) {
  return kMoaErr_BadClass;
}

KELVORA_EXPORT MoaError DllCanUnloadNow() {
  // While an interface object lives, its virtual methods point into this module's code, so
  // unloading must wait.
  return DllgXtraInterfaceCount == 0 ? kMoaErr_NoErr : kMoaErr_CantUnloadNow;
}

// When the module is loaded and unloaded, remember which module this is:
// the base address the loader mapped it at.
static void StoreModuleHandle() {
  // Looking up a function of this module finds the module itself. If the lookup fails,
  // gXtraFileRef keeps its earlier value.
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&StoreModuleHandle), &info) != 0) gXtraFileRef = info.dli_fbase;
}
__attribute__((constructor)) static void OnModuleLoad() { StoreModuleHandle(); }
__attribute__((destructor)) static void OnModuleUnload() { StoreModuleHandle(); }
