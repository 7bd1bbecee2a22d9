// The five exports of the built Kelvora.x32, called as a host calls them,
// and the loader's handling of libraries that are no xtra.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/host_fixture.h"
#include "tests/temporary_folder.h"

namespace kelvora::testing {
namespace {

// Calls the built library through its C exports and follows two kinds of state: the reference
// count of a record, and the library's own count of live interfaces, which decides whether it may
// be unloaded. Calls that succeed must raise both and give them back on the last Release, while
// calls that are refused or run out of memory must leave them as they were. The loader test at the
// end works from a folder of good and bad libraries with a host of its own.
constexpr MoaClassID kKelvoraClass{0x097f2ed3, 0x0ff4, 0x4704, {0x99, 0x30, 0xaf, 0x1f, 0xd2, 0x62, 0x43, 0x0d}};
constexpr MoaClassID kOtherClass{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

class EntryPointTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // A library that is already loaded is not loaded twice: dlopen returns the same image with one
    // more reference. The tests rely on this, as objects made through the fixture's xtra must show
    // up in the canUnloadNow found here.
    module = dlopen(KELVORA_XTRA_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    getClassForm = reinterpret_cast<DllGetClassFormProc>(dlsym(module, "DllGetClassForm"));
    getClassInfo = reinterpret_cast<DllGetClassInfoProc>(dlsym(module, "DllGetClassInfo"));
    getInterface = reinterpret_cast<DllGetInterfaceProc>(dlsym(module, "DllGetInterface"));
    getClassObject = reinterpret_cast<DllGetClassObjectProc>(dlsym(module, "DllGetClassObject"));
    canUnloadNow = reinterpret_cast<DllCanUnloadNowProc>(dlsym(module, "DllCanUnloadNow"));
    ASSERT_TRUE(getClassForm && getClassInfo && getInterface && getClassObject && canUnloadNow);
  }
  void TearDown() override {
    // The library is closed last, since the pointers to its exports are invalid once it is
    // unmapped. TearDown also runs after a failed SetUp, so module may be null.
    HostTest::TearDown();
    if (module) dlclose(module);
  }

  void* module = nullptr;
  DllGetClassFormProc getClassForm = nullptr;
  DllGetClassInfoProc getClassInfo = nullptr;
  DllGetInterfaceProc getInterface = nullptr;
  DllGetClassObjectProc getClassObject = nullptr;
  DllCanUnloadNowProc canUnloadNow = nullptr;
};

TEST_F(EntryPointTest, ClassFormAnswersForItsOwnClassOrNoneGivenAndForNoOther) {
  for (const MoaClassID* asked : {static_cast<const MoaClassID*>(nullptr), &kKelvoraClass}) {
    MoaUlong size = 0;
    MoaCreateProc create = nullptr;
    MoaDestroyProc destroy = nullptr;
    EXPECT_EQ(getClassForm(asked, &size, &create, &destroy), kMoaErr_NoErr);
    // The host allocates the record by this size, so it must have room for the library's own
    // fields after the MoaObject header.
    EXPECT_GT(size, sizeof(MoaObject));
    EXPECT_NE(create, nullptr);
    EXPECT_NE(destroy, nullptr);
  }
  // Marker values, never called or followed: a refused class must leave all three outputs as the
  // caller set them.
  MoaUlong size = 7;
  auto create = reinterpret_cast<MoaCreateProc>(0x1);
  auto destroy = reinterpret_cast<MoaDestroyProc>(0x2);
  EXPECT_EQ(getClassForm(&kOtherClass, &size, &create, &destroy), kMoaErr_BadClass);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(create, reinterpret_cast<MoaCreateProc>(0x1));
  EXPECT_EQ(destroy, reinterpret_cast<MoaDestroyProc>(0x2));
}

TEST_F(EntryPointTest, ClassInfoListsTheClassAndBothInterfacesThenAnAllZeroRecord) {
  MoaClassInterfaceInfo* info = nullptr;
  ASSERT_EQ(getClassInfo(host.allocator(), &info), kMoaErr_NoErr);
  const MoaInterfaceID expected[] = {IID_IMoaClassFactory, IID_IMoaRegister, IID_IMoaMmXScript};
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(info[i].classID == kKelvoraClass) << i;
    EXPECT_EQ(info[i].classVersion, 0x080501C0) << i;
    EXPECT_TRUE(info[i].interfaceID == expected[i]) << i;
    EXPECT_EQ(info[i].interfaceVersion, 1) << i;
  }
  const MoaID zero{};
  // The zero record ends the array, as the call returns no length. The array then belongs to the
  // caller, who frees it with the allocator that was passed in.
  EXPECT_TRUE(info[3].classID == zero && info[3].interfaceID == zero);
  host.allocator()->NRFree(info);

  host.FailAllocations(true);
  info = nullptr;
  EXPECT_EQ(getClassInfo(host.allocator(), &info), kMoaErr_OutOfMem);
  host.FailAllocations(false);
}

TEST_F(EntryPointTest, ClassObjectIsNeverOffered) {
  void* out = nullptr;
  // Even the library's own class with an interface it does implement is refused; instances are
  // made through the class form instead.
  EXPECT_EQ(getClassObject(&kKelvoraClass, &IID_IMoaMmXScript, &out), kMoaErr_BadClass);
}

TEST_F(EntryPointTest, InterfacesHoldTheirRecordAndTheLibraryWhileTheyLive) {
  MoaError err = -1;
  MoaObject* record = xtra->NewRecord(&err);
  ASSERT_NE(record, nullptr);
  const MoaLong refsBefore = record->refCount;
  // A record alone does not keep the library loaded; an interface built on it does. This also
  // makes sure that nothing else is alive, or the later checks would mean little.
  ASSERT_EQ(canUnloadNow(), kMoaErr_NoErr);

  void* unknown = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(getInterface(record, &kKelvoraClass, &IID_IMoaDict, &unknown), kMoaErr_BadInterface);
  EXPECT_EQ(canUnloadNow(), kMoaErr_NoErr) << "a refused interface was built all the same";
  EXPECT_EQ(record->refCount, refsBefore);

  IMoaMmXScript* script = nullptr;
  ASSERT_EQ(getInterface(record, &kKelvoraClass, &IID_IMoaMmXScript, reinterpret_cast<void**>(&script)), 0);
  EXPECT_EQ(canUnloadNow(), kMoaErr_CantUnloadNow);
  // While the interface lives, the record's count is refsBefore + 1 + the interface's own count: 1
  // gives + 2, and 2 gives + 3. The last Release returns both remaining references at once.
  EXPECT_EQ(record->refCount, refsBefore + 2);
  EXPECT_EQ(script->AddRef(), 2u);
  EXPECT_EQ(record->refCount, refsBefore + 3);
  EXPECT_EQ(script->Release(), 1u);
  EXPECT_EQ(canUnloadNow(), kMoaErr_CantUnloadNow);
  EXPECT_EQ(script->Release(), 0u);
  EXPECT_EQ(record->refCount, refsBefore);
  EXPECT_EQ(canUnloadNow(), kMoaErr_NoErr);

  host.FailAllocations(true);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(getInterface(record, &kKelvoraClass, &IID_IMoaRegister, &out), kMoaErr_OutOfMem);
  // When memory runs out the output is cleared, so the caller cannot mistake the old pointer for
  // an interface. The counts checked below show that the half-done attempt was undone.
  EXPECT_EQ(out, nullptr);
  host.FailAllocations(false);
  EXPECT_EQ(canUnloadNow(), kMoaErr_NoErr);
  EXPECT_EQ(record->refCount, refsBefore);

  host::XtraLibrary::ReleaseRecord(record);
}

TEST_F(EntryPointTest, ACallTravelsFromNameToResultAndBack) {
  auto& object = NewObject();
  EXPECT_EQ(canUnloadNow(), kMoaErr_CantUnloadNow);
  Value result;
  // The lower-case name still finds CleanUp. Call returns whether the name was found, which is
  // separate from the result: a method without a value gives true and a void result.
  EXPECT_TRUE(object.Call("cleanup", {}, &result));
  EXPECT_TRUE(host::IsVoid(result));
  EXPECT_FALSE(object.Call("NoSuchMethod", {}, &result));
  // This destroys the object, and the reference to it must not be used from here on. With its
  // interface gone the library may be unloaded again.
  objects.clear();
  EXPECT_EQ(canUnloadNow(), kMoaErr_NoErr);
}

class LoaderTest : public ::testing::Test {
 protected:
  TemporaryFolder temporary;
  // Initialised from temporary, so it has to be declared after it.
  const std::filesystem::path folder = temporary.path();
};

TEST_F(LoaderTest, LibrariesThatAreNoXtraAreReportedWithTheirPathAndSkipped) {
  std::ofstream(folder / "a-text-file.x32") << "this is not a shared library\n";
  std::filesystem::copy_file(KELVORA_NOT_AN_XTRA, folder / "b-no-exports.x32");
  std::filesystem::copy_file(KELVORA_XTRA_PATH, folder / "c-Kelvora.x32");
  std::ofstream(folder / "ignored.txt") << "not an xtra name\n";

  // Declared before the libraries, so that it is destroyed after them.
  host::Host host;
  std::vector<std::string> problems;
  // The missing folder and the .txt file add no problem; just the two bad .x32 files do. The order
  // expected below needs the files to be visited by name, a before b.
  auto libraries = host::LoadXtras(host, {folder.string(), (folder / "missing").string()}, &problems);
  ASSERT_EQ(libraries.size(), 1u);
  EXPECT_EQ(libraries[0]->name(), "Kelvora");
  ASSERT_EQ(problems.size(), 2u);
  // Only the start of the message is compared, as the loader may add the system's own wording
  // after it.
  EXPECT_EQ(problems[0].rfind((folder / "a-text-file.x32").string() + ": not a loadable library", 0), 0u)
      << problems[0];
  EXPECT_EQ(problems[1], (folder / "b-no-exports.x32").string() + ": missing export DllGetClassForm");
}

}  // namespace
}  // namespace kelvora::testing
