// The owning handle type: each value it holds is closed once, on every path (destruction, reset,
// put, move), and neither sentinel of a kernel handle, NULL or INVALID_HANDLE_VALUE, is ever
// closed. The close is counted, so no real handle is needed.
// Runs on: windows, msvc
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/handles-win32.h"

namespace capsremap {
namespace {

std::vector<HANDLE> closed;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables): every close, in order

// A kernel handle kind, held as NULL or as INVALID_HANDLE_VALUE when none, whose close is counted.
template <typename Kind>
struct Counted : Kind {
    static void close(HANDLE handle) noexcept { closed.push_back(handle); }
};
using CountedHandle = unique_any<Counted<handle_traits::Kernel>>;
using CountedFile = unique_any<Counted<handle_traits::File>>;

HANDLE fake(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }  // NOLINT(performance-no-int-to-ptr)

class UniqueHandle : public ::testing::Test {
protected:
    void SetUp() override { closed.clear(); }
};

TEST_F(UniqueHandle, ClosesWhatItHoldsOnceWhenItGoes) {
    {
        const CountedHandle held(fake(0x10));
        EXPECT_TRUE(held);
        EXPECT_EQ(held.get(), fake(0x10));
        EXPECT_TRUE(closed.empty());
    }
    EXPECT_EQ(closed, std::vector<HANDLE>{fake(0x10)});
}

TEST_F(UniqueHandle, NeitherSentinelIsAHandle) {
    for (HANDLE none : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        {
            const CountedHandle kernel(none);
            const CountedFile file(none);
            EXPECT_FALSE(kernel) << none;
            EXPECT_FALSE(file) << none;
        }
        CountedHandle reset(fake(0x20));
        reset.reset(none);
        EXPECT_FALSE(reset);
        reset.reset();
        closed.erase(std::remove(closed.begin(), closed.end(), fake(0x20)), closed.end());
        EXPECT_TRUE(closed.empty()) << "a sentinel was closed: " << none;
    }
    EXPECT_FALSE(CountedHandle());
    EXPECT_EQ(CountedHandle().get(), nullptr);
    EXPECT_FALSE(CountedFile());
    EXPECT_EQ(CountedFile().get(), INVALID_HANDLE_VALUE);
}

TEST_F(UniqueHandle, ResetClosesTheOldValueAndHoldsTheNew) {
    CountedHandle held(fake(0x10));
    held.reset(fake(0x20));
    EXPECT_EQ(closed, std::vector<HANDLE>{fake(0x10)});
    EXPECT_EQ(held.get(), fake(0x20));
    held.reset();
    EXPECT_FALSE(held);
    EXPECT_EQ(closed, (std::vector<HANDLE>{fake(0x10), fake(0x20)}));
}

TEST_F(UniqueHandle, ReleaseHandsTheValueOverUnclosed) {
    HANDLE released = nullptr;
    {
        CountedHandle held(fake(0x10));
        released = held.release();
        EXPECT_FALSE(held);
    }
    EXPECT_EQ(released, fake(0x10));
    EXPECT_TRUE(closed.empty());
    CountedFile file(fake(0x30));
    EXPECT_EQ(file.release(), fake(0x30));
    EXPECT_EQ(file.get(), INVALID_HANDLE_VALUE) << "a released file holds its own none";
}

TEST_F(UniqueHandle, PutClosesWhatWasHeldAndTakesWhatTheCallWrites) {
    {
        CountedHandle held(fake(0x10));
        HANDLE* out = held.put();
        EXPECT_EQ(closed, std::vector<HANDLE>{fake(0x10)});
        EXPECT_EQ(*out, nullptr);
        *out = fake(0x20);  // as OpenProcessToken(..., held.put()) writes it
        EXPECT_EQ(held.get(), fake(0x20));
    }
    EXPECT_EQ(closed, (std::vector<HANDLE>{fake(0x10), fake(0x20)}));
}

TEST_F(UniqueHandle, MovingHandsOverWithoutClosingTwice) {
    {
        CountedHandle first(fake(0x10));
        CountedHandle second(std::move(first));
        EXPECT_FALSE(first);  // NOLINT(bugprone-use-after-move): what a moved-from owner holds
        EXPECT_EQ(second.get(), fake(0x10));

        CountedHandle third(fake(0x20));
        third = std::move(second);
        EXPECT_EQ(closed, std::vector<HANDLE>{fake(0x20)}) << "the value moved over was not closed first";
        EXPECT_EQ(third.get(), fake(0x10));

        CountedHandle& same = third;
        third = std::move(same);
        EXPECT_EQ(third.get(), fake(0x10)) << "moving to itself let go of the value";
    }
    EXPECT_EQ(closed, (std::vector<HANDLE>{fake(0x20), fake(0x10)}));
}

}  // namespace
}  // namespace capsremap
