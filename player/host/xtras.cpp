/*
 * Brings plug-in libraries in and lets Lingo call their objects. Opening a library yields five
 * entry points; Learn uses them to find the scripting class and its create and destroy procedures,
 * then RegisterClass runs the xtra's registration on a short-lived record to get the method table.
 * Only a library that passed all of this is handed out, so NewInstance can rely on the results.
 * Records are reference-counted in their own header, by the xtra through the record's function
 * table and by the host through static functions. An instance shares ownership of its library,
 * which therefore outlives it.
 */
#include "player/host/xtras.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "player/host/memory_budget.h"

namespace kelvora::host {

namespace {

// The host's hidden part in front of every record: which library made it.
struct alignas(16) RecordPrefix {
  // Not a counted reference, so the library must outlive the record. The alignment of 16 also
  // rounds the prefix's size up, which leaves the record behind it aligned as well as the block
  // itself.
  XtraLibrary* library;
};
// 64u << 20 is 67,108,864 bytes (64 MiB). Learn still accepts exactly this size and refuses more.
constexpr MoaUlong kMaxRecordSize = 64u << 20;
constexpr MoaUlong kMagicCookie = 0x4b6c7672;  // "Klvr"

// Valid only for records laid out by NewRecord, where the prefix ends exactly where the record
// starts.
RecordPrefix* PrefixOf(MoaObject* record) { return reinterpret_cast<RecordPrefix*>(record) - 1; }

// The host does not know which interfaces a class has. It passes the question on to the library
// that made the record and returns the answer unchanged.
MoaError RecordQueryInterface(MoaObject* record, const MoaInterfaceID* iid, void** out) {
  XtraLibrary* library = PrefixOf(record)->library;
  return library->entry().getInterface(record, &library->classId(), iid, out);
}

MoaUlong RecordAddRef(MoaObject* record) {
  XtraLibrary::AddRefRecord(record);
  return MoaUlong(record->refCount);
}

MoaUlong RecordRelease(MoaObject* record) {
  // The new count is taken before the release, because the last release frees the record and its
  // refCount can't be read afterwards. With refCount 1 the caller gets 0.
  const MoaLong left = record->refCount - 1;
  XtraLibrary::ReleaseRecord(record);
  return MoaUlong(left);
}

// One table serves the records of every library, since its functions find the right library
// through the prefix.
constexpr MoaObjectTable kRecordTable{RecordQueryInterface, RecordAddRef, RecordRelease};

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

// ---------------------------------------------------------------- method table

std::vector<MethodInfo> ParseMethodTable(const std::string& text, std::string* xtraName) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);

  // The name stays empty unless the first line starts with the word "xtra" in any case.
  // RegisterClass takes an empty name as a failure.
  if (xtraName) {
    xtraName->clear();
    if (!lines.empty()) {
      std::istringstream header(lines[0]);
      std::string word, name;
      header >> word >> name;
      if (FoldCase(word) == "xtra") *xtraName = name;
    }
  }

  // Methods follow the "new" line; without one, they follow the header.
  size_t first = 1;
  // For the lines "xtra Foo", "new object me", "bar object me, int x", "new" is found at i = 1, so
  // first becomes 2 and bar is selector 1. Lines between the header and "new" are passed over.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::istringstream words(lines[i]);
    std::string word;
    words >> word;
    if (FoldCase(word) == "new") {
      first = i + 1;
      break;
    }
  }

  std::vector<MethodInfo> methods;
  for (size_t i = first; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // Text after "--" is a remark and takes no part in parsing, though m.line keeps the whole
    // line. Without a "--", find gives npos and substr takes everything.
    std::string signature = line.substr(0, line.find("--"));
    const auto nameEnd = signature.find_first_of(" \t");
    MethodInfo m;
    m.name = Trim(signature.substr(0, nameEnd));
    // A line that is blank, only a remark, or starts with a space or tab has no name here. It is
    // skipped without using up a selector, because selectors count the methods kept and not the
    // lines.
    if (m.name.empty()) continue;
    m.selector = int(methods.size()) + 1;
    m.line = line;
    if (nameEnd != std::string::npos) {
      std::istringstream args(signature.substr(nameEnd));
      bool first_arg = true;
      // From "bar object me, int x, string s" the first piece, " object me", is dropped and "int
      // x" and "string s" are stored. Empty pieces are not stored and so don't add to the arity
      // that Call pads to.
      for (std::string arg; std::getline(args, arg, ',');) {
        arg = Trim(arg);
        if (first_arg) {  // `me` or `object me`
          first_arg = false;
          continue;
        }
        if (!arg.empty()) m.arguments.push_back(arg);
      }
    }
    methods.push_back(std::move(m));
  }
  return methods;
}

// ---------------------------------------------------------------- library

std::shared_ptr<XtraLibrary> XtraLibrary::Open(Host& host, const std::string& path, std::string* error) {
  // Clears any error left by earlier calls, so the text read below belongs to this dlopen.
  dlerror();
  // RTLD_NOW makes an unresolved symbol fail here, with a reason, and not in the middle of a later
  // call. RTLD_LOCAL keeps the exports out of the global scope, which matters because every xtra
  // exports the same five names.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    *error = std::string("not a loadable library (") + (why ? why : "unknown error") + ")";
    return nullptr;
  }
  XtraEntryPoints entry;
  // A missing export leaves a null pointer here; Learn checks for that and names it.
  entry.getClassForm = reinterpret_cast<DllGetClassFormProc>(dlsym(module, "DllGetClassForm"));
  entry.getClassInfo = reinterpret_cast<DllGetClassInfoProc>(dlsym(module, "DllGetClassInfo"));
  entry.getInterface = reinterpret_cast<DllGetInterfaceProc>(dlsym(module, "DllGetInterface"));
  entry.getClassObject = reinterpret_cast<DllGetClassObjectProc>(dlsym(module, "DllGetClassObject"));
  entry.canUnloadNow = reinterpret_cast<DllCanUnloadNowProc>(dlsym(module, "DllCanUnloadNow"));
  // The constructor is private, so std::make_shared can't be used.
  std::shared_ptr<XtraLibrary> library(new XtraLibrary(host, path));
  library->module_ = module;  // closed by the destructor if learning fails
  library->entry_ = entry;
  if (!library->Learn(error)) return nullptr;
  return library;
}

std::shared_ptr<XtraLibrary> XtraLibrary::FromEntryPoints(Host& host, const XtraEntryPoints& entry,
                                                          const std::string& path, std::string* error) {
  // module_ stays null, so the destructor neither asks canUnloadNow nor closes anything.
  std::shared_ptr<XtraLibrary> library(new XtraLibrary(host, path));
  library->entry_ = entry;
  if (!library->Learn(error)) return nullptr;
  return library;
}

XtraLibrary::~XtraLibrary() {
  // Both canUnloadNow and dlclose can run the xtra's code, so the guard covers the two of them.
  const memory::Unrefused unrefused;
  // A library whose objects are all gone may be closed; one that still has
  // live interfaces stays mapped rather than pulling code from under them.
  if (module_ != nullptr && (entry_.canUnloadNow == nullptr || entry_.canUnloadNow() == kMoaErr_NoErr))
    dlclose(module_);
}

bool XtraLibrary::Learn(std::string* error) {
  // Must come before everything else in Learn, since the calls below use the pointers unchecked.
  // Only the first missing export, in this order, is reported.
  const char* missing = !entry_.getClassForm    ? "DllGetClassForm"
                        : !entry_.getClassInfo   ? "DllGetClassInfo"
                        : !entry_.getInterface   ? "DllGetInterface"
                        : !entry_.getClassObject ? "DllGetClassObject"
                        : !entry_.canUnloadNow   ? "DllCanUnloadNow"
                                                 : nullptr;
  if (missing) {
    *error = std::string("missing export ") + missing;
    return false;
  }

  // Find the class that offers scripting and registration.
  MoaClassInterfaceInfo* info = nullptr;
  if (entry_.getClassInfo(host_.allocator(), &info) != kMoaErr_NoErr || info == nullptr) {
    *error = "DllGetClassInfo failed";
    return false;
  }
  const MoaID zero{};
  bool scripting = false, registration = false;
  constexpr int kMaxRows = 256;  // a table without its end row is not trusted further
  int row = 0;
  // The row limit is tested first, so info[256] is never read. An end row at index 255 is still
  // found; row == 256 means there was none. If several rows offer scripting, the last one sets
  // classId_.
  for (; row < kMaxRows && !(info[row].classID == zero && info[row].interfaceID == zero); ++row) {
    if (info[row].interfaceID == IID_IMoaMmXScript) {
      classId_ = info[row].classID;
      scripting = true;
    }
    if (info[row].interfaceID == IID_IMoaRegister) registration = true;
  }
  // Freed before the checks below, so their early returns can't leak the table. What they need is
  // already in row, classId_ and the two flags.
  host_.allocator()->NRFree(info);
  if (row == kMaxRows) {
    *error = "class information has no end record";
    return false;
  }
  if (!scripting || !registration) {
    *error = "offers no scripting class with registration";
    return false;
  }

  // Needs the classId_ found above. Both procedures are required because NewRecord and
  // ReleaseRecord call them without a check.
  if (entry_.getClassForm(&classId_, &recordSize_, &create_, &destroy_) != kMoaErr_NoErr || create_ == nullptr ||
      destroy_ == nullptr) {
    *error = "DllGetClassForm refused its own class";
    return false;
  }
  // NewRecord writes a whole MoaObject header, so a smaller record would be overrun.
  if (recordSize_ < sizeof(MoaObject) || recordSize_ > kMaxRecordSize) {
    *error = "implausible record size " + std::to_string(recordSize_);
    return false;
  }
  // Comes last because it makes a record, which takes recordSize_, create_ and destroy_.
  return RegisterClass(error);
}

bool XtraLibrary::RegisterClass(std::string* error) {
  MoaError err = kMoaErr_NoErr;
  MoaObject* record = NewRecord(&err);
  if (record == nullptr) {
    *error = "creating a record for registration failed (error " + std::to_string(err) + ")";
    return false;
  }
  IMoaRegister* reg = nullptr;
  err = record->table->QueryInterface(record, &IID_IMoaRegister, reinterpret_cast<void**>(&reg));
  if (err != kMoaErr_NoErr || reg == nullptr) {
    ReleaseRecord(record);
    *error = "no registration interface (error " + std::to_string(err) + ")";
    return false;
  }
  std::vector<RegistryEntry> entries;
  // The cache is given the address of entries, which is declared first and so outlives it.
  IMoaCache* cache = host_.NewRegistryCache(&entries);
  err = reg->Register(cache, nullptr);
  // All three are given back before err is looked at, so a failed Register leaks nothing. The
  // record goes after the interface that was obtained from it.
  cache->Release();
  reg->Release();
  ReleaseRecord(record);
  if (err != kMoaErr_NoErr) {
    *error = "Register failed (error " + std::to_string(err) + ")";
    return false;
  }

  // Entries for other classes or interfaces are ignored. Each matching entry sets the safe flag
  // afresh, to false when it is absent, while the two texts change only if the entry has them.
  for (const RegistryEntry& e : entries) {
    if (!(e.classId == classId_ && e.interfaceId == IID_IMoaMmXScript)) continue;
    if (auto text = e.Text("msgTable")) methodTable_ = *text;
    safeForShockwave_ = e.Flag("safeForShockwave").value_or(false);
    if (auto text = e.Text("argumentShapes")) argumentShapes_ = *text;
  }
  if (methodTable_.empty()) {
    *error = "registered no method table";
    return false;
  }
  methods_ = ParseMethodTable(methodTable_, &name_);
  if (name_.empty()) {
    *error = "method table does not name its xtra";
    return false;
  }
  return true;
}

// The pointer leads into methods_ and is good for as long as the library lives. If two names
// differ only in case, the earlier method is found.
const MethodInfo* XtraLibrary::FindMethod(const std::string& name) const {
  const std::string folded = FoldCase(name);
  for (const MethodInfo& m : methods_)
    if (FoldCase(m.name) == folded) return &m;
  return nullptr;
}

// The xtra's own code is never handed an exception: a budget refusal
// thrown into it could not be caught there. What it makes is seen by the
// interpreter at the next statement.
MoaObject* XtraLibrary::NewRecord(MoaError* error) {
  const memory::Unrefused unrefused;
  // Zeroed memory gives the xtra's own fields a known start, also for destroy_ when create_ fails
  // halfway. With a 16-byte prefix and a 40-byte record, 56 bytes are taken.
  void* memory = std::calloc(1, sizeof(RecordPrefix) + recordSize_);
  if (memory == nullptr) {
    *error = kMoaErr_OutOfMem;
    return nullptr;
  }
  auto* prefix = static_cast<RecordPrefix*>(memory);
  prefix->library = this;
  auto* record = reinterpret_cast<MoaObject*>(prefix + 1);
  // The header is complete before create_ runs, so the xtra can already use its callback and
  // allocator there. pClassID points into the library, one more reason for the library to outlive
  // the record. The count of 1 is the caller's reference.
  record->table = &kRecordTable;
  record->magicCookie = kMagicCookie;
  record->pCallback = host_.callback();
  record->pCalloc = host_.allocator();
  record->pClassID = &classId_;
  record->refCount = 1;
  *error = create_(record);
  if (*error != kMoaErr_NoErr) {
    // What creation took before it failed is given back by destruction.
    ReleaseRecord(record);
    return nullptr;
  }
  return record;
}

void XtraLibrary::AddRefRecord(MoaObject* record) { ++record->refCount; }

void XtraLibrary::ReleaseRecord(MoaObject* record) {
  if (--record->refCount > 0) return;
  const memory::Unrefused unrefused;
  RecordPrefix* prefix = PrefixOf(record);
  // Destruction needs the record's memory, so it runs before the free. The address freed is the
  // prefix, because that is what calloc returned.
  prefix->library->destroy_(record);
  std::free(prefix);
}

std::shared_ptr<XtraInstance> XtraLibrary::NewInstance(std::string* error) {
  MoaError err = kMoaErr_NoErr;
  MoaObject* record = NewRecord(&err);
  if (record == nullptr) {
    *error = "the object could not be created (error " + std::to_string(err) + ")";
    return nullptr;
  }
  IMoaMmXScript* script = nullptr;
  err = record->table->QueryInterface(record, &IID_IMoaMmXScript, reinterpret_cast<void**>(&script));
  if (err != kMoaErr_NoErr || script == nullptr) {
    ReleaseRecord(record);
    *error = "the object offers no scripting interface (error " + std::to_string(err) + ")";
    return nullptr;
  }
  // Two references pass to the instance: the record's own and the one on the scripting interface.
  // shared_from_this works because both factory functions put the library in a shared_ptr.
  return std::make_shared<XtraInstance>(shared_from_this(), record, script);
}

// ---------------------------------------------------------------- instance

XtraInstance::XtraInstance(std::shared_ptr<XtraLibrary> library, MoaObject* record, IMoaMmXScript* script)
    : library_(std::move(library)), record_(record), script_(script) {}

XtraInstance::~XtraInstance() {
  const memory::Unrefused unrefused;
  // The interface goes before the record it came from. library_ is destroyed only after this body,
  // so the xtra's code is still mapped for both calls.
  script_->Release();
  XtraLibrary::ReleaseRecord(record_);
}

Value XtraInstance::Call(int selector, const std::vector<Value>& args, MoaError* error) {
  ValueStore& store = library_->host().values();
  // A selector not in the table leaves this at 0, and the call then gets no padding.
  size_t declared = 0;
  for (const MethodInfo& m : library_->methods())
    if (m.selector == selector) declared = m.arguments.size();

  // Slot 0 is the object; the arguments follow, padded with VOID up to the
  // declared count so that a method never reads past the array.
  std::vector<MoaMmValue> slots(1 + std::max(args.size(), declared), kVoidMoaMmValue);
  // An instance not owned by a shared_ptr makes shared_from_this throw. Slot 0 then stays VOID and
  // the method knows its object only from xinst.
  std::shared_ptr<HostObject> self;
  try {
    self = shared_from_this();
  } catch (const std::bad_weak_ptr&) {
  }
  if (self) slots[0] = store.Make(Value{self});
  for (size_t i = 0; i < args.size(); ++i) slots[i + 1] = store.Make(args[i]);

  MoaMmCallInfo call{};
  call.xinst = record_;
  call.methodSelector = selector;
  call.resultValue = kVoidMoaMmValue;
  // Counts the object too: one argument to a method that declares three gives 1 + max(1, 3) = 4.
  call.nargs = MoaLong(slots.size());
  call.pArgs = slots.data();
  MoaError err;
  {
    // Held for the xtra's code alone; the conversion of the result below is outside it.
    const memory::Unrefused unrefused;
    err = script_->Call(&call);
  }
  if (error) *error = err;

  // The result is read before its handle is released, and it is returned even if err reports a
  // failure.
  Value result = store.Get(call.resultValue);
  store.Release(&call.resultValue);
  for (MoaMmValue& v : slots) store.Release(&v);
  return result;
}

bool XtraInstance::Call(const std::string& method, const std::vector<Value>& args, Value* result, MoaError* error) {
  const MethodInfo* m = library_->FindMethod(method);
  // False means only that the name is unknown. A method that ran and failed still gives true, with
  // its code in *error.
  if (m == nullptr) return false;
  Value answer = Call(m->selector, args, error);
  if (result) *result = std::move(answer);
  return true;
}

std::string XtraInstance::Describe() const {
  char text[96];
  // snprintf cuts the text at 95 characters, so a long name can't overrun the buffer.
  std::snprintf(text, sizeof text, "<Xtra child \"%s\" %p>", library_->name().c_str(), static_cast<void*>(record_));
  return text;
}

// ---------------------------------------------------------------- folders

std::vector<std::shared_ptr<XtraLibrary>> LoadXtras(Host& host, const std::vector<std::string>& folders,
                                                    std::vector<std::string>* problems) {
  namespace fs = std::filesystem;
  std::vector<std::shared_ptr<XtraLibrary>> libraries;
  for (const std::string& folder : folders) {
    // With an error_code, a folder that is missing or can't be read is passed over and does not
    // throw.
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    std::vector<fs::path> paths;
    for (const auto& item : fs::directory_iterator(folder, ec))
      if (item.path().extension() == ".x32") paths.push_back(item.path());
    // Directory iteration has no fixed order; sorting makes the load order repeatable within a
    // folder. The folders themselves keep the caller's order.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
      std::string why;
      if (auto library = XtraLibrary::Open(host, p.string(), &why))
        libraries.push_back(std::move(library));
      else if (problems)
        problems->push_back(p.string() + ": " + why);
    }
  }
  return libraries;
}

}  // namespace kelvora::host
