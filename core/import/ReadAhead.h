#pragma once
// Items made on a second thread a few batches ahead of the caller, who takes
// them one at a time: the import reads and prepares rows while it writes the
// earlier ones. Batches are recycled, so memory stays at a few of them.
// What the producer throws is thrown by next() once the items before it are
// taken; destroying the object stops the thread.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace farmer_import {

template <class Item>
class ReadAhead {
public:
    static constexpr size_t kItemsPerBatch = 256;
    static constexpr size_t kBatchesInFlight = 4;

    // `produce` fills an item (a recycled one: it keeps what it held) and
    // returns false at the end.
    explicit ReadAhead(std::function<bool(Item&)> produce) : m_produce(std::move(produce)) {
        m_thread = std::thread([this] { loop(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The next item (valid until the next call), or null at the end.
    Item* next() {
        if (m_current && m_at == m_current->size()) {
            std::lock_guard lock(m_mutex);
            m_free.push_back(std::move(*m_current));
            m_current.reset();
            m_wake.notify_all();
        }
        if (!m_current) {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return !m_full.empty() || m_ended; });
            if (m_full.empty()) {
                if (m_error) std::rethrow_exception(m_error);
                return nullptr;
            }
            m_current = std::move(m_full.front());
            m_full.pop_front();
            m_at = 0;
        }
        return &(*m_current)[m_at++];
    }

private:
    using Batch = std::vector<Item>;

    void loop() {
        try {
            for (;;) {
                Batch batch;
                {
                    std::unique_lock lock(m_mutex);
                    m_wake.wait(lock, [this] { return m_stop || !m_free.empty() || m_made < kBatchesInFlight; });
                    if (m_stop) return;
                    if (!m_free.empty()) {
                        batch = std::move(m_free.front());
                        m_free.pop_front();
                    } else {
                        ++m_made;
                    }
                }
                batch.resize(kItemsPerBatch);
                size_t n = 0;
                while (n < kItemsPerBatch && m_produce(batch[n])) ++n;
                batch.resize(n);
                std::lock_guard lock(m_mutex);
                if (n) m_full.push_back(std::move(batch));
                if (n < kItemsPerBatch) m_ended = true;
                m_wake.notify_all();
                if (m_ended) return;
            }
        } catch (...) {
            std::lock_guard lock(m_mutex);
            m_error = std::current_exception();
            m_ended = true;
            m_wake.notify_all();
        }
    }

    std::function<bool(Item&)> m_produce;
    std::optional<Batch> m_current;
    size_t m_at = 0;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Batch> m_full, m_free;
    size_t m_made = 0;
    bool m_stop = false;
    bool m_ended = false;
    std::exception_ptr m_error;
    std::thread m_thread;
};

}  // namespace farmer_import
