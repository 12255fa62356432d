// Takes Tunewisp's place in the two-process tests: Tunewisp's own program run (its windows, its
// folder lock, its handling of signals), with a driver in place of the user. Without "default.set"
// the main window hands over to the wizard and closes, as it does for a user; with it, the MIDI
// file "song.mid" is converted, and the program notes whether "Use Midi presets" was on, whether
// the mixer held "default.set" (and not the volumes it found) while it recorded, and whether the
// volumes it found came back afterwards. Messages are noted instead of shown. The environment
// chooses the output's name in the program folder (HANDOVER_OUTPUT, "out.wav" when unset; its
// extension chooses the type), a step ("recording" or "encoding") at which the program hangs with
// its writer held until it is killed (HANDOVER_STALL; "encoder" holds only the encoder's worker,
// in its second report, and lets it go on once exit() has run everything else), and "nobody" as
// the user it runs as when the test runs as root (HANDOVER_USER).

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QPushButton>
#include <QStyleHints>
#include <QTimer>
#include <QWindow>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "HandoverSupport.h"
#include "audio/ACS_Classes.h"
#include "audio/ACS_LAME.h"
#include "audio/ACS_Wave.h"
#include "converter/Tunewisp.h"
#include "converter/Unit1.h"
#include "platform/runtime/GuiThread.h"
#include "widgets/Toolkit.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Env(const char* name, const char* otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? value : otherwise;
}

std::atomic<bool> encoderReported{false}, workerHeld{false}, workerLetGo{false};

// Holds the worker of `encoder` in its report after its first one, while the window goes on. The
// worker notes it in the log with a plain write: the log's strings go at exit, before it goes on.
void HoldTheEncodersWorker(TACSOutput& encoder, const HandoverLog& log) {
  encoder.OnProgress = [report = encoder.OnProgress](platform::TComponent* sender) {
    encoderReported = true;
    report(sender);
  };
  const int file = ::open(tw::ProgramFile(kHandoverLog).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  static char stalled[64];
  const int length = std::snprintf(stalled, sizeof stalled, "%s", log.Line("stalled").c_str());
  platform::SetToolkitHooks(
      [file, length] {
        // No wake-up is needed: the converting click's wait runs the queued calls.
        if (!encoderReported || platform::IsGuiThread() || workerHeld.exchange(true)) return;
        [[maybe_unused]] const ssize_t n = ::write(file, stalled, static_cast<std::size_t>(length));
        while (!workerLetGo) ::usleep(1000);
      },
      [] { QCoreApplication::processEvents(); });
}

// Registered before any static object is made, so that it runs last at exit: the held worker goes
// on and reports again while the process ends.
[[gnu::constructor(101)]] void LetTheWorkerGoLastAtExit() {
  std::atexit([] {
    if (!workerHeld) return;
    workerLetGo = true;
    ::usleep(500000);
  });
}

// With HANDOVER_CLICKS set, the user's clicks on "Convert one" run the conversion, not the
// driver's: the button's centre on the screen is logged once the window shows, and the driver waits
// for a click, whose run is over by the time its signal reaches the driver.
bool UserClicks(TForm1& form, const HandoverLog& log) {
  if (!std::getenv("HANDOVER_CLICKS")) return false;
  // A desktop whose double clicks may be two seconds apart, so that two presses sent 350 ms apart
  // make one however late a busy machine delivers the second (Qt's own 400 ms would leave 50 ms).
  QGuiApplication::styleHints()->setMouseDoubleClickInterval(2000);
  QPushButton* button = form.ui.JvXPButton7;
  while (!form.windowHandle() || !form.windowHandle()->isExposed())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  const QPoint at = button->mapToGlobal(button->rect().center());
  log("click at " + std::to_string(at.x()) + " " + std::to_string(at.y()));
  QEventLoop clicked;
  QObject::connect(button, &QAbstractButton::clicked, &clicked, &QEventLoop::quit);
  clicked.exec();
  return true;
}

void Convert(TForm1& form, const HandoverLog& log) {
  const std::string found = MixerStateText();
  log(form.ui.CheckBox1->Checked() ? "presets on" : "presets off");
  const std::string output = Env("HANDOVER_OUTPUT", "out.wav");
  if (output.ends_with(".mp3")) form.ui.Mp3->click();
  form.ui.Edit1->setText(QString::fromStdString(tw::ProgramFile("song.mid")));
  form.ui.Edit2->setText(QString::fromStdString(tw::ProgramFile(output)));
  // Holds the writer for good, when asked to, once it writes the output.
  const std::string stall = Env("HANDOVER_STALL", "");
  if (stall == "encoder") HoldTheEncodersWorker(*form.MP3Out1, log);
  auto stallAt = [&](TForm1::Phase phase, const char* name) {
    if (stall != name || form.phase() != phase) return;
    log("stalled");
    for (;;) ::pause();
  };
  // Looks at the mixer once the recording runs.
  bool looked = false;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    stallAt(TForm1::Phase::Encoding, "encoding");
    if (looked || form.WaveOut1->Status() != 0) return;
    looked = true;
    const std::string during = MixerStateText();
    log(during == ReadFile(tw::ProgramFile("default.set"))
            ? "default.set applied during the recording"
            : "default.set not applied during the recording");
    // Otherwise finding the volumes back afterwards would prove nothing.
    log(during == found ? "volumes unchanged during the recording"
                        : "volumes changed during the recording");
    log("recording");
    HoldNextMixerChange(log);
    stallAt(TForm1::Phase::Recording, "recording");
  });
  probe.start();
  // The whole conversion runs inside the click.
  if (!UserClicks(form, log)) form.ui.JvXPButton7->click();
  probe.stop();
  log(MixerStateText() == found ? "volumes back after the conversion"
                                : "volumes changed by the conversion");
  log("wrote " + std::to_string(ReadFile(tw::ProgramFile(output)).size()) + " bytes");
  log("done");
  form.close();
}

}  // namespace

int main(int argc, char** argv) {
  if (!BecomeTheUserAsked()) return 3;
  QApplication app(argc, argv);
  const HandoverLog log("tunewisp");
  NoteIgnoredFileSizeSignal(log);
  SetMessageHook([&](const QString& text) { log("message " + text.toStdString()); });
  const bool set = tw::FileExists(tw::ProgramFile("default.set"));
  log(set ? "start with default.set" : "start without default.set");
  const int result = RunTunewisp(app, [&](TForm1& form1) {
    if (set) QTimer::singleShot(0, &form1, [&form1, &log] { Convert(form1, log); });
  });
  log("exit");
  return result;
}
