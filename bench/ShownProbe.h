#pragma once
// Start-up probes: print CLOCK_MONOTONIC in ns on stdout after the first
// paint of a window that passes a test, then end the process without the
// usual teardown (the parent measures from its spawn to that time).
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>

namespace bench {

inline long long monotonicNs() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

class ShownProbe : public QObject {
public:
    explicit ShownProbe(std::function<bool(QWidget*)> ready) : m_ready(std::move(ready)) {}
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_done && event->type() == QEvent::Paint && watched->isWidgetType()) {
            QWidget* window = static_cast<QWidget*>(watched)->window();
            if (m_ready(window)) {
                m_done = true;
                // After this paint event the whole frame is painted and flushed.
                QTimer::singleShot(0, [] {
                    std::printf("%lld\n", monotonicNs());
                    std::fflush(stdout);
                    std::_Exit(0);
                });
            }
        }
        return false;
    }

private:
    std::function<bool(QWidget*)> m_ready;
    bool m_done = false;
};

// For the window w (any window when w is null) that passes ready.
template <class Ready>
void reportWhenPainted(QWidget* w, Ready ready) {
    auto* probe = new ShownProbe([w, ready](QWidget* window) {
        if constexpr (std::is_invocable_v<Ready, QWidget*>) return (!w || window == w) && ready(window);
        else return (!w || window == w) && ready();
    });
    qApp->installEventFilter(probe);
}

}  // namespace bench
