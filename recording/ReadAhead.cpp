#include "recording/ReadAhead.h"

#include <array>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

struct ReadAhead::Impl {
    Producer Produce;

    // A chunk is free for the reader, being filled (the caller may already take what was handed
    // over), or done (full, the input's end, or a failure) until the caller has taken all of it.
    enum class State { Free, Filling, Done };
    struct Chunk {
        std::vector<std::int16_t> Samples = std::vector<std::int16_t>(kChunkSamples);
        // Under the lock:
        State Is = State::Free;
        std::size_t Ready = 0;    // samples handed over, from the start
        bool Last = false;        // the input ends in this chunk
        std::exception_ptr Error; // the reader's failure, raised again on the caller's side
    };
    std::array<Chunk, 2> Chunks;
    std::mutex Lock;
    std::condition_variable Changed;
    bool StopReading = false; // under the lock

    // The reading thread's own.
    std::size_t Filling = 0; // chunk being filled
    std::size_t Filled = 0;  // samples in it from the calls of `produce` that returned

    // The caller's own.
    std::size_t Taking = 0; // chunk the caller takes samples from
    std::size_t Taken = 0;  // samples of it handed out
    bool Started = false;
    bool Finished = false;
    std::thread Reader;

    // Fills a chunk; returns whether the input ended in it.
    bool FillChunk(Chunk& chunk) {
        Filled = 0;
        while (Filled < kChunkSamples) {
            const std::size_t got = Produce(chunk.Samples.data() + Filled, kChunkSamples - Filled);
            if (got == 0) {
                return true;
            }
            Filled += got;
        }
        return false;
    }

    void ReadChunks() {
        for (;; Filling = 1 - Filling) {
            Chunk& chunk = Chunks[Filling];
            {
                std::unique_lock guard(Lock);
                Changed.wait(guard, [&] { return StopReading || chunk.Is == State::Free; });
                if (StopReading) {
                    return;
                }
                chunk.Is = State::Filling;
            }
            bool last = true;
            std::exception_ptr error;
            try {
                last = FillChunk(chunk);
            } catch (...) {
                error = std::current_exception();
            }
            {
                const std::lock_guard guard(Lock);
                if (!error) {
                    chunk.Ready = Filled;
                }
                chunk.Last = last;
                chunk.Error = error;
                chunk.Is = State::Done;
            }
            Changed.notify_all();
            if (last) {
                return;
            }
        }
    }

    void StopReader() {
        if (Reader.joinable()) {
            {
                const std::lock_guard guard(Lock);
                StopReading = true;
            }
            Changed.notify_all();
            Reader.join();
        }
    }
};

ReadAhead::ReadAhead(Producer produce) : Self(std::make_unique<Impl>()) {
    Self->Produce = std::move(produce);
}

ReadAhead::~ReadAhead() {
    Self->StopReader();
}

void ReadAhead::HandOver() {
    Impl& s = *Self;
    {
        const std::lock_guard guard(s.Lock);
        Impl::Chunk& chunk = s.Chunks[s.Filling];
        if (chunk.Ready == s.Filled) {
            return;
        }
        chunk.Ready = s.Filled;
    }
    s.Changed.notify_all();
}

std::span<const std::int16_t> ReadAhead::Next() {
    Impl& s = *Self;
    if (s.Finished) {
        return {};
    }
    if (!s.Started) {
        s.Started = true;
        s.Reader = std::thread([&s] { s.ReadChunks(); });
    }
    for (;;) {
        Impl::Chunk& chunk = s.Chunks[s.Taking];
        std::unique_lock guard(s.Lock);
        s.Changed.wait(guard,
                       [&] { return chunk.Ready > s.Taken || chunk.Is == Impl::State::Done; });
        if (chunk.Ready > s.Taken) {
            const std::span<const std::int16_t> samples(chunk.Samples.data() + s.Taken,
                                                        chunk.Ready - s.Taken);
            s.Taken = chunk.Ready;
            return samples;
        }
        // Done, and everything handed over is out.
        if (chunk.Error) {
            s.Finished = true;
            const std::exception_ptr error = chunk.Error;
            guard.unlock();
            s.StopReader();
            std::rethrow_exception(error);
        }
        if (chunk.Last) {
            s.Finished = true;
            guard.unlock();
            s.StopReader();
            return {};
        }
        // Given back for reading, cleared so that nothing of this fill is taken for the next.
        chunk.Is = Impl::State::Free;
        chunk.Ready = 0;
        guard.unlock();
        s.Changed.notify_all();
        s.Taking = 1 - s.Taking;
        s.Taken = 0;
    }
}
