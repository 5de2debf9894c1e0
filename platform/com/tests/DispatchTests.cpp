/*
 * Follows calls from DispatchDriver through Invoke to a scripted FakeDispatch and back, and checks
 * what becomes of arguments, answers and failures on the way. Exceptions thrown by a member turn
 * into result codes at Invoke, and the driver turns such codes into exceptions again. The other
 * tests count deletions to prove that references balance, also across threads and when a release
 * throws.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "com/DispatchDriver.h"
#include "com/testing/FakeDispatch.h"

using namespace com;
using com::testing::FakeDispatch;

namespace {

// A fake that counts its own deletion.
std::pair<FakeDispatch*, DispatchPtr> CountedFake(std::atomic<int>& destroyed) {
  // The callback holds a reference to the counter, so the counter must outlive the object; the
  // tests declare it first.
  auto made = FakeDispatch::Make();
  made.first->OnDestroy([&destroyed] { ++destroyed; });
  return made;
}

}  // namespace

TEST(Dispatch, ReferenceCountsHoldUnderThreads) {
  std::atomic<int> destroyed{0};
  auto [fake, object] = CountedFake(destroyed);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      // Each pass takes references by construction and copying and gives them up by release,
      // detach and scope end. A lost or doubled step would leave the count off 1 or delete the
      // object early.
      threads.emplace_back([&object] {
        for (int i = 0; i < 20000; ++i) {
          DispatchDriver driver(object);  // copy: one more reference
          DispatchDriver copy = driver;
          copy.ReleaseDispatch();
          DispatchPtr moved = driver.DetachDispatch();
        }
      });
    }
    for (auto& t : threads) t.join();
  }
  // The raw pointer is valid only because object still holds the fake; after the Reset below it
  // must not be used.
  EXPECT_EQ(fake->RefCount(), 1u);
  EXPECT_EQ(destroyed, 0);
  object.Reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(Dispatch, LastHolderReleasesTheObject) {
  std::atomic<int> destroyed{0};
  // The temporary pair dies at the end of this statement, which leaves the driver as the only
  // holder.
  DispatchDriver driver(CountedFake(destroyed).second);
  EXPECT_FALSE(driver.IsEmpty());
  driver.AttachDispatch(CountedFake(destroyed).second);  // reassigned: the first goes
  EXPECT_EQ(destroyed, 1);
  driver.ReleaseDispatch();  // emptied
  EXPECT_TRUE(driver.IsEmpty());
  EXPECT_EQ(destroyed, 2);
  {
    DispatchDriver scoped(CountedFake(destroyed).second);
  }  // destroyed
  EXPECT_EQ(destroyed, 3);
  driver.ReleaseDispatch();  // empty: nothing happens
}

TEST(Dispatch, DriverTurnsFailuresIntoExceptions) {
  auto [fake, object] = FakeDispatch::Make();
  fake->Fail(6, InvokeKind::Method, L"MAPI_E_NOT_FOUND (0x8004010F)")
      .FailCode(7, InvokeKind::Get, DISP_E_MEMBERNOTFOUND);
  DispatchDriver driver(object);

  try {
    // The scripted description must arrive word for word, with nothing added by the driver.
    driver.CallMethod(6);
    FAIL() << "no exception";
  } catch (const DispatchException& e) {
    EXPECT_EQ(e.GetErrorMessage(), L"MAPI_E_NOT_FOUND (0x8004010F)");
  }

  struct Case {
    DispId id;
    HRESULT code;
    std::wstring text;
  };
  const Case cases[] = {
      {7, DISP_E_MEMBERNOTFOUND, L"Member not found.\r\n"},
      {99, DISP_E_MEMBERNOTFOUND, L"Member not found.\r\n"},  // unscripted
  };
  for (const Case& c : cases) {
    try {
      driver.GetProperty(c.id);
      ADD_FAILURE() << "no exception for " << c.id;
    } catch (const OleException& e) {
      EXPECT_EQ(e.Code(), c.code);
      EXPECT_EQ(e.GetErrorMessage(), c.text);
    }
  }

  DispatchDriver empty;
  try {
    // A driver without an object throws E_POINTER instead of making a call.
    empty.GetInt(1);
    FAIL() << "no exception";
  } catch (const OleException& e) {
    EXPECT_EQ(e.Code(), E_POINTER);
  }
  // A result that cannot take the asked type fails as the platform's does.
  fake->Answer(8, InvokeKind::Get, Variant(L"not a number"));
  EXPECT_THROW(driver.GetInt(8), OleException);
}

TEST(Dispatch, MemberFailuresBecomeAnswersNotExceptions) {
  struct Case {
    std::function<void()> thrower;
    HRESULT answer;
    std::wstring description;
  };
  // One case per kind of throw: a dispatch exception keeps its description, a code passes through
  // as it is, and a standard exception lends its what() text. Exhausted memory has its own code,
  // and a thrown value of unknown type gives E_UNEXPECTED.
  const Case cases[] = {
      {[] { throw DispatchException(L"store is full", E_FAIL); }, DISP_E_EXCEPTION, L"store is full"},
      {[] { throw OleException(DISP_E_TYPEMISMATCH); }, DISP_E_TYPEMISMATCH, L""},
      {[] { throw std::bad_alloc(); }, E_OUTOFMEMORY, L""},
      {[] { throw std::runtime_error("disk gone"); }, DISP_E_EXCEPTION, L"disk gone"},
      {[] { throw 42; }, E_UNEXPECTED, L""},
  };
  for (const Case& c : cases) {
    auto [fake, object] = FakeDispatch::Make();
    // Captures the case by reference, which holds because the cases outlive the fake made in each
    // round.
    fake->Handle(1, InvokeKind::Method, [&c](const Args&) -> Variant {
      c.thrower();
      return Variant();
    });
    ExceptionInfo info;
    // Starts with a recognisable value, so that a write to the result on failure would show.
    Variant result(5);
    EXPECT_EQ(object->Invoke(1, InvokeKind::Method, {}, &result, &info), c.answer);
    EXPECT_EQ(info.description, c.description);
    EXPECT_EQ(result, Variant(5));  // untouched by a failure
  }
}

TEST(Dispatch, ArgumentsAndAnswersReachTheFake) {
  auto [fake, object] = FakeDispatch::Make();
  // The two queued answers go first and the standing one follows, though all three are scripted
  // for the same member: 1, 2, 9, 9.
  fake->AnswerOnce(2, InvokeKind::Get, Variant(1))
      .AnswerOnce(2, InvokeKind::Get, Variant(2))
      .Answer(2, InvokeKind::Get, Variant(9))
      .Handle(4, InvokeKind::Method, [](const Args& args) {
        CheckArgCount(args, 2);
        return Variant(args[0].ToText() + L"/" + args[1].ToText());
      })
      .Answer(3, InvokeKind::Put, Variant());
  DispatchDriver driver(object);
  EXPECT_EQ(driver.GetInt(2), 1);
  EXPECT_EQ(driver.GetInt(2), 2);
  EXPECT_EQ(driver.GetInt(2), 9);
  EXPECT_EQ(driver.GetInt(2), 9);
  EXPECT_EQ(driver.CallMethod(4, {Variant(L"Inbox"), Variant(L"IPF.Note")}).ToText(), L"Inbox/IPF.Note");
  try {
    // One argument where the handler's CheckArgCount wants two; the code it throws must come back
    // to the caller.
    driver.CallMethod(4, {Variant(L"only one")});
    FAIL() << "no exception";
  } catch (const OleException& e) {
    EXPECT_EQ(e.Code(), DISP_E_BADPARAMCOUNT);
  }
  // A put with an index passes the index first and the value last.
  driver.SetProperty(3, {Variant(0x8001001F)}, Variant(L"/mail/a.eml"));
  auto puts = fake->CallsOf(3, InvokeKind::Put);
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].args, (Args{Variant(0x8001001F), Variant(L"/mail/a.eml")}));
  EXPECT_EQ(fake->CallCount(2, InvokeKind::Get), 4u);
  // 4 gets, 2 method calls and 1 put. The method call with too few arguments counts, as the fake
  // logs a call before answering it.
  EXPECT_EQ(fake->Calls().size(), 7u);
}

TEST(Dispatch, AReleaseThatThrowsStillEmptiesTheDriver) {
  std::atomic<int> destroyed{0};
  auto [fake, object] = CountedFake(destroyed);
  fake->ThrowOnNextRelease([] { throw DispatchException(L"release failed"); });
  // Moving hands over the only reference, so the armed release is the driver's own and also the
  // last one: the object is deleted first and the exception follows.
  DispatchDriver driver(std::move(object));
  EXPECT_THROW(driver.ReleaseDispatch(), DispatchException);
  EXPECT_TRUE(driver.IsEmpty());
  EXPECT_EQ(destroyed, 1);

  // A destructor contains it.
  auto [other, otherObject] = CountedFake(destroyed);
  other->ThrowOnNextRelease([] { throw std::runtime_error("release failed"); });
  // Destructors are noexcept by default, so an exception that left this one would end the whole
  // program.
  EXPECT_NO_THROW({ DispatchDriver scoped(std::move(otherObject)); });
  EXPECT_EQ(destroyed, 2);
}

TEST(Dispatch, FakeAnswersFromManyThreads) {
  auto [fake, object] = FakeDispatch::Make();
  // Member 6 has no script; AcceptAll lets it answer empty where it would otherwise throw inside a
  // thread.
  fake->Answer(1, InvokeKind::Get, Variant(L"x")).AcceptAll();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread owns a copy of the driver and with it a reference. The lambda is not mutable, so
    // the driver is const here and its calls must be const members.
    threads.emplace_back([driver = DispatchDriver(object)] {
      for (int i = 0; i < 500; ++i) {
        driver.GetText(1);
        driver.CallMethod(6, {Variant(i)});
      }
    });
  }
  for (auto& t : threads) t.join();
  // 8 threads with 500 rounds each make 4000 calls per member; a smaller count would mean lost log
  // entries.
  EXPECT_EQ(fake->CallCount(1, InvokeKind::Get), 4000u);
  EXPECT_EQ(fake->CallCount(6, InvokeKind::Method), 4000u);
}
