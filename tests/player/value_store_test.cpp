// The host's values: handles and their counting, conversions, and how
// `put` shows each kind.
#include <gtest/gtest.h>

#include <climits>

#include "player/host/host.h"
#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

using host::Host;
using host::PointValue;
using host::RectValue;

// Copy makes a second owner with its own count: two handles are live after it, and releasing one
// leaves the other in force. Misuse adds an entry to Problems() and the store carries on, so the
// test can count entries as it goes: 1 after the double release, 2 after the stale read, 3 after
// the forged handle.
TEST(ValueStoreTest, EveryHandleIsOneOwnerAndDoubleReleasesAreReportedNotFatal) {
  host::ValueStore store;
  MoaMmValue a = store.Make(Str("a"));
  MoaMmValue b = store.Copy(a);
  EXPECT_EQ(store.LiveValues(), 2u);
  // Release turns the handle it is given into a void, so the old handle has to be saved first for
  // the misuse below.
  const MoaMmValue stale = a;
  store.Release(&a);
  EXPECT_EQ(a.type, kMoaMmValueType_Void);
  EXPECT_EQ(store.LiveValues(), 1u);
  EXPECT_TRUE(store.Problems().empty());

  MoaMmValue again = stale;
  store.Release(&again);  // the same handle a second time
  EXPECT_EQ(store.Problems().size(), 1u);
  EXPECT_EQ(store.LiveValues(), 1u);

  // A new value reusing the slot does not make the stale handle valid.
  MoaMmValue c = store.Make(Str("c"));
  // Reading through a stale handle yields void and is itself reported, which takes the problem
  // count from 1 to 2.
  EXPECT_TRUE(host::IsVoid(store.Get(stale)));
  EXPECT_EQ(store.Problems().size(), 2u);
  EXPECT_EQ(*host::AsString(store.Get(c)), "c");

  // A list handle that this store never gave out; releasing it is refused and recorded like the
  // others.
  MoaMmValue forged{kMoaMmValueType_List, 0};
  store.Release(&forged);
  EXPECT_EQ(store.Problems().size(), 3u);

  // The bad releases took nothing from the real owners: b and c are still live here, and the count
  // reaches 0 only once both are released.
  store.Release(&b);
  store.Release(&c);
  EXPECT_EQ(store.LiveValues(), 0u);
}

TEST(ValueStoreTest, ImmediateKindsNeedNoHandle) {
  host::ValueStore store;
  MoaMmValue i = store.Make(Int(-5));
  MoaMmValue v = store.Make(Value{host::Void{}});
  EXPECT_EQ(store.LiveValues(), 0u);
  EXPECT_EQ(*host::AsInteger(store.Get(i)), -5);
  store.Release(&i);
  store.Release(&i);  // releasing an integer twice is harmless
  store.Release(&v);
  EXPECT_TRUE(store.Problems().empty());
}

// Each test must release every counted handle it obtains, whether from Make, a conversion or a
// list fetch, or TearDown fails it.
class ConversionTest : public ::testing::Test {
 protected:
  MoaMmValue Make(const Value& v) { return host.values().Make(v); }
  void TearDown() override { EXPECT_EQ(host.values().LiveValues(), 0u); }
  // Must stay declared before the two interface pointers, whose initialisers call it; members are
  // initialised in declaration order.
  Host host;
  IMoaMmValue* values = host.valueService();
  IMoaMmList* lists = host.listService();
};

TEST_F(ConversionTest, WrongKindsConvertToSafeDefaultsWithAnError) {
  // "12" is here because text is not parsed as a number. The point is a wrong kind for integers
  // and rects only, so the loop skips its point conversion.
  const Value wrong[] = {Value{host::Void{}}, Str("12"), L({Int(1)}), Pt(3, 4), Value{host::Symbol{1}}};
  for (const Value& w : wrong) {
    MoaMmValue v = Make(w);
    // The outputs start non-zero, so the zeros checked below must have been written by the failing
    // calls.
    MoaLong i = 99;
    MoaRect r{1, 2, 3, 4};
    MoaPoint p{5, 6};
    EXPECT_NE(values->ValueToInteger(&v, &i), kMoaErr_NoErr);
    EXPECT_EQ(i, 0);
    EXPECT_NE(values->ValueToRect(&v, &r), kMoaErr_NoErr);
    // The OR is 0 only when all four edges are 0.
    EXPECT_EQ(r.top | r.left | r.bottom | r.right, 0);
    if (!std::holds_alternative<PointValue>(w)) {
      EXPECT_NE(values->ValueToPoint(&v, &p), kMoaErr_NoErr);
      EXPECT_EQ(p.x | p.y, 0);
    }
    values->ValueRelease(&v);
  }
}

TEST_F(ConversionTest, RectsPointsAndNumbersKeepTheirLingoMeaning) {
  MoaMmValue rect = Make(Rc(10, 20, 30, 40));
  MoaRect r{};
  EXPECT_EQ(values->ValueToRect(&rect, &r), kMoaErr_NoErr);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.top, 20);
  EXPECT_EQ(r.right, 30);
  EXPECT_EQ(r.bottom, 40);
  values->ValueRelease(&rect);

  // MoaPoint's first member is the vertical coordinate, while Lingo writes the horizontal one
  // first, so {7, 5} shows as point(5, 7).
  const MoaPoint column5row7{7, 5};
  MoaMmValue point;
  values->PointToValue(&column5row7, &point);
  EXPECT_EQ(host.Format(host.values().Get(point)), "point(5, 7)");
  values->ValueRelease(&point);

  // Halves round away from zero (2.5 to 3, -2.5 to -3), values beyond 32 bits stop at the nearest
  // limit, and NaN gives 0. None of these is an error.
  const struct {
    double f;
    MoaLong i;
  } floats[] = {{2.4, 2}, {2.5, 3}, {-2.5, -3}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {0.0 / 0.0, 0}};
  for (const auto& c : floats) {
    MoaMmValue f;
    values->FloatToValue(c.f, &f);
    MoaLong i = 7;
    EXPECT_EQ(values->ValueToInteger(&f, &i), kMoaErr_NoErr);
    EXPECT_EQ(i, c.i) << c.f;
    values->ValueRelease(&f);
  }

  MoaMmValue text;
  values->StringToValue("a long text", &text);
  // Seven bytes hold six characters and the terminating zero, so the text is cut to "a long".
  char cut[7];
  values->ValueToString(&text, cut, sizeof cut);
  EXPECT_STREQ(cut, "a long");
  values->ValueRelease(&text);
}

TEST_F(ConversionTest, SymbolsIgnoreCase) {
  MoaMmSymbol a = 0, b = 0;
  values->StringToSymbol("TrackColors", &a);
  values->StringToSymbol("trackcolors", &b);
  EXPECT_EQ(a, b);
  // Both spellings share one symbol, which keeps the spelling it was first made with.
  char name[32];
  values->SymbolToString(a, name, sizeof name);
  EXPECT_STREQ(name, "TrackColors");
}

TEST_F(ConversionTest, ListsCountFromOneAndEveryFetchIsTheCallersToRelease) {
  MoaMmValue list;
  lists->NewListValue(&list);
  MoaMmValue item;
  const MoaRect r{1, 2, 3, 4};
  values->RectToValue(&r, &item);
  lists->AppendValueToList(&list, &item);
  values->ValueRelease(&item);  // the list keeps its own copy
  EXPECT_EQ(lists->CountElements(&list), 1);
  // Only the list's own handle counts; the copy held inside it does not.
  EXPECT_EQ(host.values().LiveValues(), 1u);

  MoaMmValue fetched;
  EXPECT_EQ(lists->GetValueByIndex(&list, 1, &fetched), kMoaErr_NoErr);
  EXPECT_EQ(host.values().LiveValues(), 2u);
  values->ValueRelease(&fetched);
  // With one element, only index 1 is valid. A refused fetch leaves a void, so the loop has
  // nothing to release.
  for (MoaLong outside : {0, 2, -1, INT32_MAX}) {
    EXPECT_NE(lists->GetValueByIndex(&list, outside, &fetched), kMoaErr_NoErr);
    EXPECT_EQ(fetched.type, kMoaMmValueType_Void);
  }
  MoaMmValue notAList = Make(Int(3));
  EXPECT_EQ(lists->CountElements(&notAList), 0);
  // Once released, the handle names no list, though it was the last one
  // looked up: appending through it is refused and reported.
  const MoaMmValue stale = list;
  values->ValueRelease(&list);
  MoaMmValue late = stale;
  EXPECT_EQ(lists->AppendValueToList(&late, &notAList), kMoaMmErr_ListExpected);
  EXPECT_EQ(lists->CountElements(&late), 0);
  EXPECT_FALSE(host.values().Problems().empty());
  host.values().ClearProblems();
}

TEST_F(ConversionTest, IntegersGoInManyAtATimeOnlyIntoALiveList) {
  IMoaMmListIntegers* integers = nullptr;
  ASSERT_EQ(lists->QueryInterface(&IID_IMoaMmListIntegers, reinterpret_cast<void**>(&integers)), kMoaErr_NoErr);
  MoaMmValue list;
  lists->NewListValue(&list);
  const MoaLong items[] = {7, -1, 2147483647};
  // Reserving makes room but adds no elements: the list formatted below has four items, not 1000.
  EXPECT_EQ(integers->ReserveListItems(&list, 1000), kMoaErr_NoErr);
  EXPECT_EQ(integers->AppendIntegersToList(&list, items, 3), kMoaErr_NoErr);
  // A count of 0 succeeds and appends nothing.
  EXPECT_EQ(integers->AppendIntegersToList(&list, items, 0), kMoaErr_NoErr);
  EXPECT_EQ(integers->AppendIntegersToList(&list, items + 1, 1), kMoaErr_NoErr);
  // Room past any frame's pixels is refused, and the list stays as it was.
  EXPECT_NE(integers->ReserveListItems(&list, INT32_MAX), kMoaErr_NoErr);
  EXPECT_EQ(host.Format(host.values().Get(list)), "[7, -1, 2147483647, -1]");

  MoaMmValue notAList = Make(Int(3));
  EXPECT_EQ(integers->AppendIntegersToList(&notAList, items, 3), kMoaMmErr_ListExpected);
  EXPECT_EQ(integers->ReserveListItems(&notAList, 3), kMoaMmErr_ListExpected);
  const MoaMmValue stale = list;
  values->ValueRelease(&list);
  MoaMmValue late = stale;
  EXPECT_EQ(integers->AppendIntegersToList(&late, items, 3), kMoaMmErr_ListExpected);
  EXPECT_FALSE(host.values().Problems().empty());
  host.values().ClearProblems();
  // Gives back the reference QueryInterface handed out.
  integers->Release();
}

TEST(FormatTest, PutShowsValuesAsTheMessageWindowDoes) {
  Host host;
  // Format prints a symbol by name, so the symbol must be interned in the same host that formats
  // it.
  const int32_t sym = host.symbols().Intern("sym");
  auto props = host::MakePropList();
  host::AsPropList(props)->items.emplace_back(Value{host::Symbol{sym}}, Int(1));
  const std::pair<Value, std::string> cases[] = {
      {Int(42), "42"},
      {Str("text"), "\"text\""},
      {Value{host::Symbol{sym}}, "#sym"},
      {Value{host::Void{}}, "<Void>"},
      {Value{1.5}, "1.5000"},
      {Value{-0.25}, "-0.2500"},
      {L({Int(1), L({Pt(2, 3)}), Rc(0, 0, 4, 5)}), "[1, [point(2, 3)], rect(0, 0, 4, 5)]"},
      {L(), "[]"},
      {host::MakePropList(), "[:]"},
      {props, "[#sym: 1]"},
  };
  for (const auto& [value, shown] : cases) EXPECT_EQ(host.Format(value), shown);
}

}  // namespace
}  // namespace kelvora::testing
