// The application object: main form, message loop, message boxes, exception display.
#include "ProbeForm.h"

#include "platform/forms/Forms.h"
#include "testing/forms/FormsTesting.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

// A second application object for one test, sharing the desktop connection, so each test
// starts with no forms and no main form; the suite's own comes back afterwards.
class ApplicationTest : public ::testing::Test {
protected:
    // The argument count and buffers are declared before App because members are initialised in
    // declaration order, so App's constructor must see them already set; Name is a writable array
    // because Argv holds plain char pointers.
    int Argc = 1;
    char Name[16] = "forms_tests";
    char* Argv[2] = {Name, nullptr};
    TApplication App{Argc, Argv};
};

// Constructing an application makes it the global Application, and destroying a nested one hands
// the global back to the one that was there before, here the fixture's App.
TEST_F(ApplicationTest, IsTheGlobalApplicationWhileItLives) {
    EXPECT_EQ(Application, &App);
    TApplication* outer = nullptr;
    {
        TApplication inner(Argc, Argv);
        EXPECT_EQ(Application, &inner);
        outer = &inner;
    }
    EXPECT_EQ(Application, &App);
    // outer now points at the destroyed inner object; it is only compared, never dereferenced.
    EXPECT_NE(outer, &App);
}

// CreateForm fills the pointer it is given. Only the first form becomes the main form, and every
// form is owned by App, so two calls give two components.
TEST_F(ApplicationTest, TheFirstFormCreatedIsTheMainForm) {
    EXPECT_EQ(App.MainForm(), nullptr);
    ProbeForm* first = nullptr;
    ProbeForm* second = nullptr;
    App.CreateForm(first);
    App.CreateForm(second);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(App.MainForm(), first);
    EXPECT_EQ(first->Owner(), &App);
    EXPECT_EQ(App.ComponentCount(), 2);
}

TEST_F(ApplicationTest, RunShowsTheMainFormAndReturnsWhenItCloses) {
    // The watchdog bounds the wait at 10000 ms in case Run never returns; whether it fired is
    // checked after Run.
    const TestWatchdog watchdog(10000);
    ProbeForm* mainForm = nullptr;
    ProbeForm* other = nullptr;
    App.CreateForm(mainForm);
    App.CreateForm(other);
    EventProbe probe;
    mainForm->OnClose = TCloseEvent(&probe, &EventProbe::Closing);
    EventProbe otherProbe;
    other->OnClose = TCloseEvent(&otherProbe, &EventProbe::Closing);
    bool shownWhileRunning = false;
    // Run's loop delivers this handler, so the form's visibility here shows whether Run showed the
    // main form before dispatching. Closing from inside the handler is what ends Run.
    mainForm->OnMessage = [&](TMessage&) {
        shownWhileRunning = mainForm->Visible();
        mainForm->Close();
    };
    // The message is posted before Run starts, so it waits in the queue until Run's own loop picks
    // it up.
    PostMessage(mainForm->Handle(), kProbeMessage, 0, 0);

    App.Run();

    EXPECT_FALSE(watchdog.Fired());
    EXPECT_TRUE(shownWhileRunning);
    EXPECT_EQ(probe.Closes, 1);
    EXPECT_EQ(probe.LastSender, mainForm);
    EXPECT_EQ(otherProbe.Closes, 0); // ending the loop closes no other form
    EXPECT_FALSE(mainForm->Visible());
    EXPECT_TRUE(App.Terminated());
}

TEST_F(ApplicationTest, CloseActionNoneKeepsTheMainFormOpen) {
    const TestWatchdog watchdog(10000);
    ProbeForm* mainForm = nullptr;
    App.CreateForm(mainForm);
    EventProbe probe;
    // The two close actions are used in turn: the first close gets caNone and is refused, the
    // second gets caHide and lets Run end.
    probe.CloseActions = {caNone, caHide};
    mainForm->OnClose = TCloseEvent(&probe, &EventProbe::Closing);
    bool openAfterRefusal = false;
    mainForm->OnMessage = [&](TMessage& message) {
        mainForm->Close();
        // The first message, WParam 1, meets the refusal, so the form must still be visible and
        // the application not terminated. The second message, WParam 2, closes for real.
        if (message.WParam == 1) {
            openAfterRefusal = mainForm->Visible() && !App.Terminated();
        }
    };
    PostMessage(mainForm->Handle(), kProbeMessage, 1, 0);
    PostMessage(mainForm->Handle(), kProbeMessage, 2, 0);

    App.Run();

    EXPECT_FALSE(watchdog.Fired());
    EXPECT_TRUE(openAfterRefusal);
    EXPECT_EQ(probe.Closes, 2);
}

// Both calls must return without blocking: the first because there is no main form, the second
// because Terminate was called first. The main form is never shown.
TEST_F(ApplicationTest, RunReturnsAtOnceWithoutAMainFormOrAfterTerminate) {
    App.Run(); // no main form
    ProbeForm* mainForm = nullptr;
    App.CreateForm(mainForm);
    App.Terminate();
    App.Run();
    EXPECT_FALSE(mainForm->Visible());
}

TEST_F(ApplicationTest, AFormClosedWithCaFreeIsDestroyedFromTheLoop) {
    ProbeForm* mainForm = nullptr;
    ProbeForm* dialog = nullptr;
    App.CreateForm(mainForm);
    App.CreateForm(dialog);
    EventProbe probe;
    // caFree asks for the closed form to be destroyed, but the check below shows the destruction
    // is put off until the message loop runs, never done inside Close.
    probe.CloseActions = {caFree};
    dialog->OnClose = TCloseEvent(&probe, &EventProbe::Closing);
    const HWND handle = dialog->Handle();
    dialog->Show();
    dialog->Close();
    EXPECT_EQ(App.ComponentCount(), 2); // not from inside its own close
    // This waits up to 5000 ms for the deferred free to happen; the count drops from 2 to 1 and
    // only the main form is left.
    EXPECT_TRUE(App.ProcessMessagesUntil([&] { return App.ComponentCount() == 1; }, 5000));
    EXPECT_EQ(App.Components(0), mainForm);
    // The dialog's old handle now names no window, so posting to it is refused.
    EXPECT_FALSE(PostMessage(handle, kProbeMessage, 0, 0));
}

TEST_F(ApplicationTest, AMainFormThatIsDestroyedIsNoLongerTheMainForm) {
    ProbeForm* mainForm = nullptr;
    App.CreateForm(mainForm);
    // RemoveComponent hands the form back to the caller, and reset destroys it at once; the
    // application must then forget it as its main form.
    App.RemoveComponent(mainForm).reset();
    EXPECT_EQ(App.MainForm(), nullptr);
    App.Run(); // returns at once
}

TEST_F(ApplicationTest, TitleAndVersion) {
    App.SetTitle("Velmorant");
    App.SetVersion("1.2.2.0");
    EXPECT_EQ(App.Title(), "Velmorant");
    EXPECT_EQ(App.Version(), "1.2.2.0");
}

TEST_F(ApplicationTest, ShowExceptionUsesTheTitleAsCaptionAndEndsTheSentence) {
    App.SetTitle("Velmorant");
    struct Case {
        std::string Message;
        std::string Shown;
    };
    // The text shown ends in a full stop only when the message lacks a final mark. "Device
    // unavailable" gains one, text already ending in '.' or '?' is left as it is, and an empty
    // message stays empty rather than becoming a lone full stop.
    const Case cases[] = {
        {"Device unavailable", "Device unavailable."},
        {"Already a sentence.", "Already a sentence."},
        {"Is it plugged in?", "Is it plugged in?"},
        {"", ""},
    };
    for (const Case& c : cases) {
        // A new recorder for each case means Records holds exactly this case's one box.
        MessageBoxRecorder recorder;
        App.ShowException(std::runtime_error(c.Message));
        ASSERT_EQ(recorder.Records().size(), 1u);
        const TMessageBoxRecord& box = recorder.Records()[0];
        EXPECT_EQ(box.Text, c.Shown);
        EXPECT_EQ(box.Caption, "Velmorant");
        EXPECT_EQ(box.Flags, MB_OK | MB_ICONERROR);
        EXPECT_EQ(box.Owner, App.Handle());
    }
}

// MessageBox always passes the application window as owner. A null caption falls back to "Error",
// as the second record shows.
TEST_F(ApplicationTest, MessageBoxesAreOwnedByTheApplicationWindow) {
    MessageBoxRecorder recorder;
    EXPECT_EQ(App.MessageBox("Soundcard text", "Soundcard Device Capabilities", MB_OK), IDOK);
    EXPECT_EQ(App.MessageBox("Failed to start recording", nullptr, int(MB_OK | MB_ICONWARNING)),
              IDOK);
    ASSERT_EQ(recorder.Records().size(), 2u);
    EXPECT_EQ(recorder.Records()[0].Caption, "Soundcard Device Capabilities");
    EXPECT_EQ(recorder.Records()[0].Flags, MB_OK);
    EXPECT_EQ(recorder.Records()[1].Caption, "Error"); // the default caption
    EXPECT_EQ(recorder.Records()[1].Flags, MB_OK | MB_ICONWARNING);
    for (const TMessageBoxRecord& box : recorder.Records()) {
        EXPECT_EQ(box.Owner, App.Handle());
    }
}

// Even called directly with a null owner, text and caption, the recorder still captures the box,
// with null text as an empty string and the caption defaulting to "Error".
TEST(MessageBox, NullTextAndCaptionShowAnEmptyBoxCaptionedError) {
    MessageBoxRecorder recorder;
    EXPECT_EQ(MessageBoxA(nullptr, nullptr, nullptr, MB_OK), IDOK);
    ASSERT_EQ(recorder.Records().size(), 1u);
    EXPECT_EQ(recorder.Records()[0].Text, "");
    EXPECT_EQ(recorder.Records()[0].Caption, "Error");
}

// Only the innermost live recorder captures boxes. Once it is destroyed the outer one resumes, and
// it never sees the box shown while the inner was alive.
TEST(MessageBox, RecordersNestAndTheNewestRecords) {
    MessageBoxRecorder outer;
    {
        MessageBoxRecorder inner;
        MessageBoxA(nullptr, "inner", "c", MB_OK);
        EXPECT_EQ(inner.Records().size(), 1u);
    }
    MessageBoxA(nullptr, "outer", "c", MB_OK);
    ASSERT_EQ(outer.Records().size(), 1u);
    EXPECT_EQ(outer.Records()[0].Text, "outer");
}

TEST(MessageBox, WhileShownRunsWithTheBoxUpAndMayShowAnother) {
    MessageBoxRecorder recorder;
    std::vector<std::string> seen;
    // The callback runs while each recorded box is up. A box shown from inside it is also recorded
    // and triggers the callback again, so the order seen is outer first, then nested.
    recorder.SetWhileShown([&](const TMessageBoxRecord& box) {
        seen.push_back(box.Text);
        if (box.Text == "first") {
            MessageBoxA(nullptr, "nested", nullptr, MB_OK);
        }
    });
    MessageBoxA(nullptr, "first", nullptr, MB_OK);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "nested"}));
    ASSERT_EQ(recorder.Records().size(), 2u);
}

// Without a recorder, MessageBoxA shows a real box whose modal loop dispatches the probe message
// posted just before. The handler reads the box text and dismisses it, letting the call return
// IDOK.
TEST(MessageBox, ARealBoxShowsTheTextAndReturnsOkWhenDismissed) {
    const TestWatchdog watchdog(10000);
    ProbeForm form(nullptr);
    std::string shown;
    form.OnMessage = [&](TMessage&) {
        shown = ActiveMessageBoxText();
        DismissActiveMessageBox();
    };
    PostMessage(form.Handle(), kProbeMessage, 0, 0);
    EXPECT_EQ(MessageBoxA(form.Handle(), "<b>Line In</b> & more", "Soundcard", MB_OK), IDOK);
    EXPECT_FALSE(watchdog.Fired());
    // Markup and an ampersand come through as literal text, not as formatting or an accelerator
    // mark.
    EXPECT_EQ(shown, "<b>Line In</b> & more");
    // Once the box is dismissed and the call has returned, no box is active, so the text query
    // gives an empty string.
    EXPECT_EQ(ActiveMessageBoxText(), "");
}

} // namespace
