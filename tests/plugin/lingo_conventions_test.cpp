// The helpers every handler reads its arguments and builds its results
// with, run against the real host's services.
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"
#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

using kelvora::LingoCall;
using kelvora::ListBuilder;
using kelvora::ListView;

// Holds a raw record made by the Xtra, without a scripted object around it, so the tests can hand
// the argument and result helpers a call record they filled in themselves.
class LingoConventionsTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    // Starts as a non-success value, so a stale zero can't be mistaken for a result.
    MoaError err = -1;
    record = xtra->NewRecord(&err);
    ASSERT_NE(record, nullptr);
    x = reinterpret_cast<TStdXtra*>(record);
  }
  void TearDown() override {
    // A failed assertion in SetUp still leads here, with record possibly null. The release comes
    // before the base TearDown, which checks that no values are left over.
    if (record) host::XtraLibrary::ReleaseRecord(record);
    HostTest::TearDown();
  }
  // A call record as the host fills it, with the given arguments after `me`.
  struct Call {
    // Slot 0 is a void in the place of `me`, and nargs counts it: four arguments give nargs 5.
    // pArgs points into the vector's storage, so it is set only after the last push_back, and
    // slots must not grow afterwards.
    Call(host::ValueStore& store, const std::vector<Value>& args) : store(store) {
      slots.push_back(kVoidMoaMmValue);
      for (const Value& v : args) slots.push_back(store.Make(v));
      info.resultValue = kVoidMoaMmValue;
      info.nargs = MoaLong(slots.size());
      info.pArgs = slots.data();
    }
    // The call owns its result as well as its slots, so a test must read resultValue while the
    // Call is in scope.
    ~Call() {
      store.Release(&info.resultValue);
      for (MoaMmValue& v : slots) store.Release(&v);
    }
    host::ValueStore& store;
    std::vector<MoaMmValue> slots;
    MoaMmCallInfo info{};
  };

  MoaObject* record = nullptr;
  TStdXtra* x = nullptr;
};

TEST_F(LingoConventionsTest, ArgumentsReadFromSlotOneAndMissingOnesReadAsVoid) {
  Call call(host.values(), {Int(7), Rc(10, 20, 30, 40), Pt(5, 7), Str("name")});
  LingoCall lingo(x, &call.info);
  EXPECT_EQ(lingo.Integer(1), 7);
  const MoaRect r = lingo.RectArg(2);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 40);
  const MoaPoint p = lingo.PointArg(3);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(p.y, 7);
  // A size of 3 leaves room for two characters and the terminator.
  EXPECT_EQ(lingo.Text(4, 3), "na");
  EXPECT_EQ(lingo.Integer(5), 0);  // past the arguments given
  EXPECT_EQ(lingo.Integer(2), 0);  // a rect is no integer
  EXPECT_EQ(lingo.List(1).Count(), 0);  // an integer is no list
}

TEST_F(LingoConventionsTest, ListsOfListsAreWalkedAndBuiltWithEveryValueReleased) {
  Call call(host.values(), {L({L({Int(255), Int(0), Int(0), Int(20), Rc(0, 0, 4, 4)}), L({Int(1)})})});
  LingoCall lingo(x, &call.info);
  const ListView entries = lingo.List(1);
  ASSERT_EQ(entries.Count(), 2);
  auto result = lingo.ResultList();
  for (MoaLong e = 1; e <= entries.Count(); ++e) {
    // items reads through entry's value, so entry has to stay alive as long as items does.
    const auto entry = entries.Item(e);
    const ListView items(lingo.values(), lingo.lists(), entry.get());
    result.AppendList([&](ListBuilder& inner) {
      inner.AppendInteger(items.IntegerAt(1));
      // The second entry has one item only, so its missing fifth reads as the zero rect expected
      // below.
      inner.AppendRect(items.RectAt(5));
      inner.AppendPoint(3, 4);
    });
  }
  // Item 3 is one past the end and gives void.
  EXPECT_TRUE(host::IsVoid(host.values().Get(entries.Item(3).get())));
  EXPECT_EQ(Put(host.values().Get(call.info.resultValue)),
            "[[255, rect(0, 0, 4, 4), point(3, 4)], [1, rect(0, 0, 0, 0), point(3, 4)]]");
  // Only the arguments and the result are live now.
  EXPECT_EQ(host.values().LiveValues(), 2u);
}

TEST_F(LingoConventionsTest, HostRectsAreCutToSixteenBitsFieldByField) {
  // The fields run top, left, bottom, right. 65541 keeps its low 16 bits, 5; 70000 becomes 4464;
  // 32768 wraps to -32768.
  const Rect q = ToQuickDrawRect(MoaRect{-1, 65536 + 5, 70000, 32768});
  EXPECT_EQ(q.top, -1);
  EXPECT_EQ(q.left, 5);
  EXPECT_EQ(q.bottom, int16_t(70000 & 0xffff));
  EXPECT_EQ(q.right, -32768);
}

TEST_F(LingoConventionsTest, AnAlertIsShownAndThenTheMovieIsAskedToQuit) {
  std::vector<std::string> events;
  // Both callbacks append to the same vector, so the comparison checks their order too.
  host.movie().onAlert = [&](const std::string& m) { events.push_back("alert " + m); };
  host.movie().onQuit = [&] { events.push_back("quit"); };
  AlertAndQuit(x, "Couldn't open a video channel.");
  EXPECT_EQ(events, (std::vector<std::string>{"alert Couldn't open a video channel.", "quit"}));
  EXPECT_TRUE(host.movie().quitRequested);
}

}  // namespace
}  // namespace kelvora::testing
