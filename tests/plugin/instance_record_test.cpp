// Creation and destruction of an object's record through the host.
#include <vector>

#include "tests/host_fixture.h"

namespace kelvora::testing {
namespace {

const std::vector<MoaInterfaceID> kServicesInOrder = {
    IID_IMoaHandle, IID_IMoaAppInfo, IID_IMoaMmValue, IID_IMoaMmUtils, IID_IMoaMmList, IID_IMoaDrPlayer, IID_IMoaDrUtils,
};

class RecordTest : public HostTest {
 protected:
  std::vector<MoaInterfaceID> RequestsSince(size_t first) {
    const auto& all = host.ServiceRequests();
    return {all.begin() + long(first), all.end()};
  }
};

// After the seven, the host's optional way of filling lists of integers
// is asked for; a host without it still makes the object.
TEST_F(RecordTest, CreationAsksForTheSevenServicesInOrderAndDestructionGivesEachBack) {
  for (bool offered : {true, false}) {
    if (!offered) host.FailServiceRequest(IID_IMoaMmListIntegers, kMoaErr_BadInterface);
    const size_t before = host.ServiceRequests().size();
    MoaError err = -1;
    MoaObject* record = xtra->NewRecord(&err);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(err, kMoaErr_NoErr);
    std::vector<MoaInterfaceID> asked = kServicesInOrder;
    asked.push_back(IID_IMoaMmListIntegers);
    EXPECT_EQ(RequestsSince(before), asked);
    for (const MoaInterfaceID& iid : kServicesInOrder) EXPECT_EQ(host.OutstandingReferences(iid), 1);
    EXPECT_EQ(host.OutstandingReferences(IID_IMoaMmListIntegers), offered ? 1 : 0);

    host::XtraLibrary::ReleaseRecord(record);
    for (const MoaInterfaceID& iid : asked) EXPECT_EQ(host.OutstandingReferences(iid), 0);
  }
}

class FailingServiceTest : public RecordTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(FailingServiceTest, CreationStopsAtTheFirstRefusedServiceAndKeepsNothing) {
  const size_t failing = GetParam();
  const MoaError refusal = kMoaErr_BadInterface;
  host.FailServiceRequest(kServicesInOrder[failing], refusal);
  const size_t before = host.ServiceRequests().size();

  MoaError err = 0;
  EXPECT_EQ(xtra->NewRecord(&err), nullptr);
  EXPECT_EQ(err, refusal);
  const std::vector<MoaInterfaceID> asked(kServicesInOrder.begin(), kServicesInOrder.begin() + long(failing) + 1);
  EXPECT_EQ(RequestsSince(before), asked);
  for (const MoaInterfaceID& iid : kServicesInOrder) EXPECT_EQ(host.OutstandingReferences(iid), 0);

  std::string why;
  EXPECT_EQ(xtra->NewInstance(&why), nullptr);
  EXPECT_NE(why.find("could not be created"), std::string::npos) << why;
}

INSTANTIATE_TEST_SUITE_P(EachService, FailingServiceTest, ::testing::Range<size_t>(0, 7));

TEST_F(RecordTest, AnObjectUsedAndDestroyedLeavesNoValueAndNoServiceBehind) {
  {
    auto& object = NewObject();
    for (int selector = 1; selector <= 37; ++selector)
      object.Call(selector, {L({Int(1), Rc(0, 0, 4, 4)}), Int(2), Str("x")});
    objects.clear();
  }
  for (const MoaInterfaceID& iid : kServicesInOrder) EXPECT_EQ(host.OutstandingReferences(iid), 0);
  EXPECT_EQ(host.OutstandingReferences(IID_IMoaMmListIntegers), 0);
  EXPECT_EQ(host.OutstandingReferences(IID_IMoaDrMovie), 0);  // the active movie's reference too
  // TearDown checks that the value store is balanced.
}

// Objects made and dropped without end, each with a failing start, leave
// the host no bigger: its logs of requests and alerts keep the latest.
TEST_F(RecordTest, ManyObjectsLeaveNothingBehindInTheHost) {
  for (int i = 0; i < 3000; ++i) {
    auto& object = NewObject();
    Call(object, "InitVideo", {Int(0), Rc(0, 0, 0, 0), Int(0)});  // an empty rect: the buffer alert
    objects.clear();
  }
  EXPECT_LE(host.ServiceRequests().size(), 1024u);
  EXPECT_LE(host.movie().alerts.size(), 100u);
  EXPECT_EQ(host.movie().alerts.back(), "Couldn't create an off screen buffer, maybe there is not enough memory.");
  EXPECT_EQ(host.OutstandingReferences(IID_IMoaDrMovie), 0);
}

}  // namespace
}  // namespace kelvora::testing
