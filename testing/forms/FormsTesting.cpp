/*
 * Gives tests access to the Qt widgets behind forms and controls: each helper takes a form's or
 * control's Peer().Widget() and either drives it with QTest or reads back what Qt reports (size
 * limits, matched font, focus order, pixels, the active modal box). TestWatchdog owns a
 * single-shot QTimer whose timeout dismisses a modal QMessageBox, terminates the application and
 * records that it fired. MessageBoxRecorder installs itself as the message-box interceptor when
 * built and restores the previous one when destroyed, so recorders must be destroyed in reverse
 * order of creation. Each intercepted box is stored, then passed to the while-shown action, then
 * kept "up" by a nested loop if a spin was set.
 */
#include "testing/forms/FormsTesting.h"

#include "platform/forms/FormsPrivate.h"

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QMessageBox>
#include <QPixmap>
#include <QTest>
#include <QTimer>

#include <cctype>
#include <cstring>
#include <map>

namespace {

// Only a modal QMessageBox counts: another modal widget, or none, gives nullptr through
// qobject_cast.
QMessageBox* ActiveMessageBox() {
    return qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
}

} // namespace

void PressAltKey(TForm& form, char letter) {
    QWidget* widget = form.Peer().Widget();
    form.Show();
    // Alt accelerators go to the active window, so the press waits up to one second for
    // activation; if that times out, the key is still sent.
    widget->activateWindow();
    (void)QTest::qWaitForWindowActive(widget, 1000);
    // Qt::Key values for letters equal their upper-case ASCII codes, so 'a' and 'A' both become
    // Qt::Key_A (65); the unsigned char cast keeps toupper defined for negative chars.
    const auto key = Qt::Key(std::toupper(static_cast<unsigned char>(letter)));
    QTest::keyClick(widget, key, Qt::AltModifier);
}

TSizeLimits ClientSizeLimits(const TForm& form) {
    const QWidget* widget = form.Peer().Widget();
    return {widget->minimumWidth(), widget->minimumHeight(), widget->maximumWidth(),
            widget->maximumHeight()};
}

TRenderedFont RenderedFont(const TControl& control) {
    const QWidget* widget = control.Peer().Widget();
    // QFontInfo describes the font actually matched on this system, so Family can differ from the
    // family the widget asked for.
    const QFontInfo info(widget->font());
    return {info.family().toStdString(), info.pixelSize(), info.bold(),
            FormsImpl::FromQColor(widget->palette().color(widget->foregroundRole()))};
}

std::vector<std::string> FocusChain(const TForm& form) {
    // Maps each control's widget back to its name; components that are not controls are skipped.
    std::map<const QWidget*, std::string> names;
    for (int i = 0; i < form.ComponentCount(); ++i) {
        if (const auto* control = dynamic_cast<const TControl*>(form.Components(i))) {
            names.emplace(control->Peer().Widget(), control->Name());
        }
    }
    std::vector<std::string> chain;
    const QWidget* start = form.Peer().Widget();
    // Qt's focus chain is a ring, so walking from the form's widget until it comes round again
    // visits each widget once.
    for (QWidget* widget = start->nextInFocusChain(); widget != nullptr && widget != start;
         widget = widget->nextInFocusChain()) {
        const auto found = names.find(widget);
        // Widgets with no control name, or that do not take Tab focus, are left out; the enabled
        // state is not checked.
        if (found != names.end() && (widget->focusPolicy() & Qt::TabFocus) != 0) {
            chain.push_back(found->second);
        }
    }
    return chain;
}

std::unique_ptr<TBitmap> GrabClientArea(TForm& form) {
    QWidget* widget = form.Peer().Widget();
    if (widget->isHidden()) {
        form.Show();
    }
    // Lets pending layout and paint events run so the grab shows the current contents.
    QCoreApplication::processEvents();
    // RGB32 has four bytes per pixel, which the row copy relies on: a 200-pixel-wide image copies
    // 800 bytes per row.
    const QImage picture = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    auto bitmap = std::make_unique<TBitmap>(picture.width(), picture.height());
    // Each row is copied through its own scan-line pointer on both sides.
    for (int y = 0; y < picture.height(); ++y) {
        std::memcpy(bitmap->ScanLine(y), picture.constScanLine(y),
                    std::size_t(picture.width()) * 4);
    }
    return bitmap;
}

bool SavePng(const TBitmap& bitmap, const std::string& path) {
    if (bitmap.Width() == 0 || bitmap.Height() == 0) {
        return false;
    }
    // This QImage constructor wraps the bitmap's memory without copying; save encodes it before
    // the function returns.
    const QImage picture(reinterpret_cast<const uchar*>(bitmap.ScanLine(0)), bitmap.Width(),
                         bitmap.Height(), qsizetype(bitmap.Width()) * 4, QImage::Format_RGB32);
    return picture.save(QString::fromStdString(path), "PNG");
}

std::string ActiveMessageBoxText() {
    const QMessageBox* box = ActiveMessageBox();
    return box != nullptr ? box->text().toStdString() : std::string();
}

bool DismissActiveMessageBox() {
    QMessageBox* box = ActiveMessageBox();
    if (box == nullptr) {
        return false;
    }
    // done(Ok) closes the box as if OK were pressed and ends its exec loop with that result.
    box->done(QMessageBox::Ok);
    return true;
}

struct TestWatchdog::Impl {
    QTimer Timer;
    bool Fired = false;
};

TestWatchdog::TestWatchdog(int milliseconds) : FImpl(std::make_unique<Impl>()) {
    FImpl->Timer.setSingleShot(true);
    // The lambda holds the raw Impl pointer; the timer lives inside that Impl, so destroying the
    // watchdog destroys the timer and its connection, and the lambda cannot run afterwards.
    QObject::connect(&FImpl->Timer, &QTimer::timeout, [impl = FImpl.get()] {
        // Set first, so a test can tell afterwards that the loop ended by timeout.
        impl->Fired = true;
        DismissActiveMessageBox();
        if (Application != nullptr) {
            Application->Terminate();
        }
    });
    FImpl->Timer.start(milliseconds);
}

TestWatchdog::~TestWatchdog() = default;

bool TestWatchdog::Fired() const {
    return FImpl->Fired;
}

void RunFromMessageLoop(std::function<void()> action) {
    // A queued call is delivered only when an event loop processes events, so the action never
    // runs inside this call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [action = std::move(action)] { FormsImpl::RunHandler(action); }, Qt::QueuedConnection);
}

// Keeps whichever interceptor was active, possibly null, to put back in the destructor.
MessageBoxRecorder::MessageBoxRecorder() : FPrevious(SetMessageBoxInterceptor(this)) {}

MessageBoxRecorder::~MessageBoxRecorder() {
    SetMessageBoxInterceptor(FPrevious);
}

void MessageBoxRecorder::SpinWhileShown(int milliseconds) {
    FSpinMilliseconds = milliseconds;
    // A predicate that is never true makes the spin last the whole time.
    FSpinDone = [] { return false; };
}

void MessageBoxRecorder::SpinWhileShownUntil(std::function<bool()> done, int timeoutMilliseconds) {
    FSpinMilliseconds = timeoutMilliseconds;
    FSpinDone = std::move(done);
}

void MessageBoxRecorder::SetWhileShown(std::function<void(const TMessageBoxRecord&)> action) {
    FWhileShown = std::move(action);
}

void MessageBoxRecorder::Intercept(const TMessageBoxRecord& record) {
    FRecords.push_back(record);
    // Handlers run below may show boxes of their own, so work on copies, not on FRecords.
    if (FWhileShown) {
        const auto action = FWhileShown;
        action(record);
    }
    // An empty FSpinDone, the default, means no spin: the box returns at once.
    if (FSpinDone) {
        const auto done = FSpinDone;
        // Without the global Application there is no loop to spin, and the box returns at once.
        if (Application != nullptr) {
            Application->ProcessMessagesUntil(done, FSpinMilliseconds);
        }
    }
}
