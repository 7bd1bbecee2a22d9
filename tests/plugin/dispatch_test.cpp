// The registered method table and the dispatch of calls by selector.
#include <fstream>
#include <set>
#include <sstream>

#include "source/valuechecker.h"
#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

// Checks the path from a method's name to its handler: the text the library registers, the
// selector numbers the host reads from it, and the handler table those selectors index. The three
// must agree line by line, because a call carries just a number; a line moved in one place alone
// would run another method. The remaining tests push that path with selectors outside the table,
// arguments of the wrong kinds and an allocator that fails, and look for anything left behind.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

using RegistrationTest = HostTest;

TEST_F(RegistrationTest, RegistersTheMethodTableByteForByteAndIsSafeForShockwave) {
  const std::string expected = ReadFile(std::string(KELVORA_TEST_DATA) + "/method_table.txt");
  // ReadFile gives an empty string for a file it cannot open, so a wrong data path is reported
  // here and not as a difference in the table.
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(xtra->methodTable(), expected);
  EXPECT_EQ(xtra->methodTable().find('\r'), std::string::npos);
  EXPECT_TRUE(xtra->safeForShockwave());
  EXPECT_EQ(xtra->name(), "Kelvora");

  ASSERT_EQ(xtra->methods().size(), 37u);
  EXPECT_EQ(xtra->methods().front().name, "InitVideo");
  EXPECT_EQ(xtra->methods()[4].name, "Filter");
  EXPECT_EQ(xtra->methods()[4].selector, 5);
  EXPECT_EQ(xtra->methods().back().name, "Flip");
  // Names are found whatever their case.
  EXPECT_EQ(xtra->FindMethod("trackcolors")->selector, 7);
  EXPECT_EQ(xtra->FindMethod("InitVideo")->arguments.size(), 3u);
}

TEST_F(RegistrationTest, AnAllocatorThatFailsGivesOutOfMemoryAndRegistersNothing) {
  MoaError err = -1;
  MoaObject* record = xtra->NewRecord(&err);
  ASSERT_NE(record, nullptr);
  IMoaRegister* reg = nullptr;
  ASSERT_EQ(record->table->QueryInterface(record, &IID_IMoaRegister, reinterpret_cast<void**>(&reg)), 0);

  std::vector<host::RegistryEntry> entries;
  IMoaCache* cache = host.NewRegistryCache(&entries);
  // The interface and the cache are obtained before allocations start to fail, so the failure can
  // only strike inside Register.
  host.FailAllocations(true);
  EXPECT_EQ(reg->Register(cache, nullptr), kMoaErr_OutOfMem);
  host.FailAllocations(false);
  cache->Release();
  reg->Release();
  host::XtraLibrary::ReleaseRecord(record);

  // A registry entry may exist after the failure, but it must carry neither the table nor the
  // flag. The vector belongs to the test, so it can still be read once the cache is released.
  for (const auto& e : entries) {
    EXPECT_FALSE(e.Text("msgTable").has_value());
    EXPECT_FALSE(e.Flag("safeForShockwave").has_value());
  }
  EXPECT_EQ(host.LiveAllocations(), 0u);
}

TEST(MethodTableTest, EachSelectorHasItsOwnHandlerNamedByItsLine) {
  EXPECT_STREQ(kMethodTable[0].line, "new object me");
  EXPECT_EQ(kMethodTable[0].handler, nullptr);
  std::set<std::string> names;
  for (int selector = 1; selector <= kMethodCount; ++selector) {
    EXPECT_NE(kMethodTable[selector].handler, nullptr) << selector;
    // Pointers to member functions can be compared for equality but not ordered, so a set cannot
    // hold them and each pair is compared instead.
    for (int other = 1; other < selector; ++other)
      EXPECT_NE(kMethodTable[selector].handler, kMethodTable[other].handler) << selector << " and " << other;
    std::istringstream line(kMethodTable[selector].line);
    std::string name;
    line >> name;
    EXPECT_TRUE(names.insert(name).second) << name;
  }
  // The registered name and the C++ name may differ: selector 5 is registered as Filter and
  // handled by Blur. The binding goes by position alone.
  EXPECT_EQ(kMethodTable[5].handler, &TStdXtra_IMoaMmXScript::Blur);
  EXPECT_EQ(kMethodTable[1].handler, &TStdXtra_IMoaMmXScript::preInitVideo);
  EXPECT_EQ(kMethodTable[37].handler, &TStdXtra_IMoaMmXScript::flip);
}

using DispatchTest = HostTest;

TEST_F(DispatchTest, SelectorsOutsideTheTableRunNothingAndLeaveTheResultVoid) {
  auto& object = NewObject();
  const std::vector<unsigned char> before = RecordBytes(object);
  // 0 is the "new" line, which has no handler to call, and 38 is the first number past the last
  // method. The negative ones would pass a check of the upper bound alone.
  for (int selector : {0, 38, -1, 1000, INT32_MIN}) {
    const Value result = object.Call(selector, {Int(1), Rc(0, 0, 8, 8)});
    EXPECT_TRUE(host::IsVoid(result)) << selector;
    EXPECT_EQ(RecordBytes(object), before) << selector << " ran something";
    EXPECT_EQ(kelvora::capture::OpenInstances(), 0) << selector;
  }
}

// Arguments of every wrong kind, and none at all: no method may leave a
// value behind (the fixture counts them) or the object unusable; it
// starts and tracks as ever afterwards.
TEST_F(DispatchTest, WrongAndMissingArgumentsNeverFailAMethod) {
  auto& object = NewObject();
  const std::vector<std::vector<Value>> argumentSets = {
      {},
      {Str("text"), Str("more"), Str("and more")},
      {L(), L({L(), L({L()})}), Value{1.5}},
      {Value{host::Void{}}, Pt(-1, -1), Rc(5, 5, -5, -5)},
      {Int(INT32_MIN), Int(INT32_MAX), Int(-1), Int(0), Int(65536)},
  };
  // All calls go to one object, so each method also meets whatever state the calls before it left.
  // Results are dropped, as only survival counts here.
  for (const auto& args : argumentSets)
    for (const host::MethodInfo& m : xtra->methods()) object.Call(m.selector, args);
  // Some of those calls may have started a video, so the object is cleaned up before the start
  // that has to succeed.
  Call(object, "CleanUp");
  EXPECT_EQ(Put(Call(object, "InitVideo", {Int(1), Rc(0, 0, 160, 120), Int(0)})), "0");
  Call(object, "GrabOneFrame");
  const Value tracked = Call(object, "TrackColors", {Int(4), L({L({Int(255), Int(0), Int(0), Rc(0, 0, 160, 120)})})});
  ASSERT_NE(host::AsList(tracked), nullptr) << Put(tracked);
  EXPECT_EQ(host::AsList(tracked)->items.size(), 1u) << Put(tracked);
  Call(object, "CleanUp");
}

}  // namespace
}  // namespace kelvora::testing
