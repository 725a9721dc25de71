// Ten hours of capture, as fast as the scripted device can deliver it: every block is analysed
// exactly once and in order, the two buffers alternate throughout, and memory stays flat.
#include "app/MainForm.h"
#include "platform/forms/Forms.h"
#include "signal/TestSignal.h"
#include "testing/forms/FormsTesting.h"
#include "testing/wave/ScriptedWaveDevice.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace {

constexpr std::int64_t kBlocks = 100'000; // 10.3 hours of capture at 8192 samples per block
constexpr std::int64_t kWarmUpBlocks = 5'000;

const SampleBlock kBlockPair[2] = {SineBlock(50.0, 10000.0), SineBlock(100.0, 10000.0)};
const char* const kReadoutPair[2] = {"3000", "6000"};

std::size_t HeapInUse() {
    return mallinfo2().uordblks;
}

// The main form, watched from its message dispatch.
class WatchedForm : public TForm1 {
public:
    using TForm1::TForm1;

    void Dispatch(TMessage& message) override {
        if (message.Msg != MM_WIM_DATA) {
            TForm1::Dispatch(message);
            return;
        }
        const bool analysing = Recording == 1;
        const std::int64_t k = Analysed;
        if (analysing && reinterpret_cast<const WAVEHDR*>(message.LParam) != &WaveHeaders[k % 2]) {
            ++OutOfTurn;
        }
        TForm1::Dispatch(message);
        if (!analysing) {
            ++AfterStop;
            return;
        }
        if (FreqLabel->Caption() != kReadoutPair[k % 2]) {
            ++WrongReadings;
        }
        ++Analysed;
        if (Analysed == kWarmUpBlocks) {
            HeapAfterWarmUp = HeapInUse();
        }
    }

    std::int64_t Analysed = 0;
    std::int64_t AfterStop = 0;
    std::int64_t OutOfTurn = 0;
    std::int64_t WrongReadings = 0;
    std::size_t HeapAfterWarmUp = 0;
};

TEST(CaptureSoak, HundredThousandBlocksAnalysedOnceInOrderWithFlatMemory) {
    ScriptedWaveDevice device;
    MessageBoxRecorder boxes;
    WatchedForm form(nullptr);
    device.Feed([](std::span<std::int16_t> samples, std::int64_t index) {
        std::memcpy(samples.data(), kBlockPair[index % 2].data(), samples.size_bytes());
    });

    form.Button1->Click();
    ASSERT_EQ(form.Recording, 1);
    const bool done =
        Application->ProcessMessagesUntil([&] { return form.Analysed >= kBlocks; }, 900'000);
    const std::size_t heapAtEnd = HeapInUse();
    form.StopButton->Click();
    device.StopFeeding();
    Application->ProcessMessagesUntil([] { return false; }, 200);

    ASSERT_TRUE(done) << "only " << form.Analysed << " blocks in the time allowed";
    EXPECT_EQ(form.Analysed + form.AfterStop, device.CompletedBuffers());
    EXPECT_EQ(form.OutOfTurn, 0);
    EXPECT_EQ(form.WrongReadings, 0);
    EXPECT_EQ(device.Violations(), 0);
    EXPECT_FALSE(device.IsOpen());
    EXPECT_TRUE(boxes.Records().empty());
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory in quarantine, so the heap figure means nothing here;
    // its leak checker watches this build instead.
    (void)heapAtEnd;
#else
    const auto growth =
        static_cast<std::int64_t>(heapAtEnd) - static_cast<std::int64_t>(form.HeapAfterWarmUp);
    EXPECT_LT(growth, 64 * 1024) << "heap grew by " << growth << " bytes over "
                                 << kBlocks - kWarmUpBlocks << " blocks";
#endif
}

} // namespace
