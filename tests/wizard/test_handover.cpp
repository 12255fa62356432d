// The two programs on a fresh program folder, as separate processes started through the shell:
// Tunewisp finds no "default.set" and starts Knobwarden; the wizard is taken to Finish, which
// starts Tunewisp again; that one converts a MIDI file with the wizard's "default.set" applied and
// gives the volumes it found back. And the wizard's own endings as only a process of its own shows
// them: termination signals, a kill in the middle of its test, and a message box closed while none
// of its windows is active.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <tuple>

#include "HandoverSupport.h"
#include "tests/support/RunProgram.h"
#include "tests/support/SmfBuilder.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string Read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every process of this test program shares one mixer state, apart from the user's own: the card
// of this process reads it once.
const fs::path& StateFolder() {
  static const tw_test::TempDir state("tw handover state ");
  return state.Path();
}

// True once `ready` holds, false when it did not within `limit`. What the tests wait for is another
// process getting somewhere, under a sanitizer on a busy machine at times: the default bound is for
// one that never does. (A process writes its mixer changes to the state file a tenth of a second
// after making them.)
template <typename Fn>
bool Eventually(Fn ready, std::chrono::milliseconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An X server of the test's own on a free display, which the test ends as a session's end would.
class OwnDisplay {
 public:
  OwnDisplay() {
    int fds[2];
    if (::pipe(fds) != 0) return;
    pid_ = tw_test::Start({"Xvfb", "-displayfd", std::to_string(fds[1]), "-nolisten", "tcp"});
    ::close(fds[1]);
    for (char c; ::read(fds[0], &c, 1) == 1 && c != '\n';) number_ += c;
    ::close(fds[0]);
  }
  ~OwnDisplay() { End(); }
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  bool Up() const { return !number_.empty(); }
  void End() {
    if (pid_ > 0) ::kill(pid_, SIGTERM), tw_test::Wait(pid_);
    pid_ = -1;
  }
  // What `start` starts shows its windows here. No session bus is there: Qt's accessibility would
  // otherwise have the bus library start one through the display, and wait for it.
  template <typename Start>
  pid_t Show(Start start) const {
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", (":" + number_).c_str(), 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
    const pid_t pid = start();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    return pid;
  }

 private:
  pid_t pid_ = -1;
  std::string number_;
};

// A fresh program folder holding the two stand-in programs under the programs' names and the
// data files; the wizard's course is chosen through the environment.
class Handover : public ::testing::Test {
 protected:
  Handover() : folder(dir.Path() / "program") {
    const fs::path bin = fs::path(TW_BIN_DIR);
    fs::create_directories(folder);
    ::setenv("SOFTCARD_STATE_DIR", StateFolder().c_str(), 1);
    fs::copy_file(bin / "tw_handover_tunewisp", folder / "Tunewisp");
    fs::copy_file(bin / "tw_handover_wizard", folder / "Knobwarden");
    for (const auto& entry : fs::directory_iterator(bin)) {
      const std::string name = entry.path().filename().string();
      if ((entry.path().extension() == ".ini" && name != "lang.ini") || name == "tesr.mid")
        fs::copy_file(entry.path(), folder / name);
    }
    tw::SetProgramFolder(folder.string());
  }
  ~Handover() override {
    tw::SetProgramFolder("");
    ::unsetenv("HANDOVER_WIZARD_COURSE");
    ::unsetenv("HANDOVER_USER");
  }

  // Lets a user who is not root (HANDOVER_USER) work in the folders and on the files there.
  void OpenToEveryone() const {
    for (const fs::path& open : {dir.Path(), folder, StateFolder()}) {
      fs::permissions(open, fs::perms::all);
      for (const auto& entry : fs::directory_iterator(open))
        if (!entry.is_directory()) fs::permissions(entry.path(), fs::perms::all);
    }
  }

  // The log without the process ids, as "who: what" lines (a message's further lines as written).
  std::string Log() const {
    std::string text;
    for (const std::string& line : Lines(Read(folder / kHandoverLog)))
      text += line.substr(IdLength(line)) + "\n";
    return text;
  }
  // The length of the "<process id> " that starts a line of the log; 0 on a message's further
  // lines.
  static std::size_t IdLength(const std::string& line) {
    const std::size_t blank = line.find_first_not_of("0123456789");
    if (blank == 0 || blank == std::string::npos || line[blank] != ' ') return 0;
    const std::string rest = line.substr(blank + 1);
    return rest.starts_with("tunewisp: ") || rest.starts_with("wizard: ") ? blank + 1 : 0;
  }
  // The log's lines by the process that wrote them (without its id; a message's further lines left
  // out), in the order the processes first wrote.
  struct Process {
    std::string id;  // "<process id> "
    std::vector<std::string> lines;
  };
  std::vector<Process> Processes() const {
    std::vector<Process> processes;
    for (const std::string& line : Lines(Read(folder / kHandoverLog))) {
      const std::size_t id = IdLength(line);
      if (id == 0) continue;
      auto p = std::find_if(processes.begin(), processes.end(),
                            [&](const Process& known) { return line.starts_with(known.id); });
      if (p == processes.end()) p = processes.insert(p, Process{line.substr(0, id), {}});
      p->lines.push_back(line.substr(id));
    }
    return processes;
  }
  // Where `process` wrote `line` in the whole log; the number of lines when it did not.
  std::size_t Place(const Process& process, const std::string& line) const {
    const std::vector<std::string> lines = Lines(Read(folder / kHandoverLog));
    return static_cast<std::size_t>(std::find(lines.begin(), lines.end(), process.id + line) -
                                    lines.begin());
  }
  bool Logged(const std::string& line) const {
    for (const std::string& l : Lines(Log()))
      if (l == line) return true;
    return false;
  }

  pid_t StartWizard(const char* course) const {
    ::setenv("HANDOVER_WIZARD_COURSE", course, 1);
    return tw_test::Start({(folder / "Knobwarden").string()});
  }

  // The wait status of `pid`; a process still running after a minute is killed and fails the test.
  static int Ended(pid_t pid) {
    int status = 0;
    const bool ended = Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
    if (!ended) {
      ADD_FAILURE() << "the wizard did not end";
      ::kill(pid, SIGKILL);
      status = tw_test::Wait(pid);
    }
    return status;
  }

  // The mixer as this process sees it once another process changed it; when it does not become
  // `state`, the failure shows both.
  static ::testing::AssertionResult MixerBecomes(const std::string& state) {
    if (Eventually([&] { return MixerStateText() == state; })) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "every line:\n"
                                         << state << "but:\n"
                                         << MixerStateText();
  }

  // Starts a program with `start` on a display of its own, which ends once `logged` is in the log:
  // the program ends without a close, and its mixer comes back to `user`.
  template <typename Start>
  void EndTheDisplayWhen(Start start, const std::string& logged, const std::string& user) {
    OwnDisplay display;
    ASSERT_TRUE(display.Up());
    const pid_t pid = display.Show(start);
    ASSERT_TRUE(Eventually([&] { return Logged(logged); })) << Log();
    ASSERT_TRUE(Eventually([&] { return MixerStateText() != user; })) << "nothing was set";
    display.End();
    const int status = Ended(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;  // as Qt ends it
    EXPECT_EQ(Log().find(": exit"), std::string::npos) << Log();           // no close ran
    EXPECT_TRUE(MixerBecomes(user));
  }

  bool AnyDefault() const {
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with("default.set")) return true;
    return false;
  }

  tw_test::TempDir dir{"tw handover \xC3\xA9 "};
  fs::path folder;
};

}  // namespace

TEST_F(Handover, FirstStartRunsTheWizardThenTunewispConvertsWithItsDefault) {
  smftest::WriteMidiFile((folder / "song.mid").string(), 3000);
  ASSERT_FALSE(fs::exists(folder / "default.set"));

  EXPECT_TRUE(tw_test::Run({(folder / "Tunewisp").string()}));
  // Tunewisp has ended; the wizard and the second Tunewisp run on their own. Each process writes
  // its last line when its window has closed.
  auto allEnded = [&] {
    const auto processes = Processes();
    return processes.size() >= 3 &&
           std::all_of(processes.begin(), processes.end(),
                       [](const Process& p) { return p.lines.back().ends_with(": exit"); });
  };
  ASSERT_TRUE(Eventually(allEnded, 3min)) << Log();

  // Each process's own lines in order, without the conversion's own messages.
  std::vector<Process> processes = Processes();
  ASSERT_EQ(processes.size(), 3u) << Log();
  for (Process& p : processes)
    std::erase_if(p.lines, [](const std::string& l) { return l.starts_with("tunewisp: message"); });
  auto startedWith = [&](const std::string& line) -> const Process& {
    for (const Process& p : processes)
      if (p.lines.front() == line) return p;
    ADD_FAILURE() << "no process started with \"" << line << "\"\n" << Log();
    static const Process none{"", {""}};
    return none;
  };
  const Process& first = startedWith("tunewisp: start without default.set");
  const Process& wizard = startedWith("wizard: start finish");
  const Process& second = startedWith("tunewisp: start with default.set");
  EXPECT_EQ(first.lines,
            (std::vector<std::string>{"tunewisp: start without default.set", "tunewisp: exit"}))
      << Log();
  EXPECT_EQ(wizard.lines, (std::vector<std::string>{"wizard: start finish", "wizard: done page",
                                                    "wizard: finish", "wizard: exit"}))
      << Log();
  const std::vector<std::string> converted = {
      "tunewisp: start with default.set",
      "tunewisp: presets on",
      "tunewisp: default.set applied during the recording",
      "tunewisp: volumes changed during the recording",
      "tunewisp: recording",
      "tunewisp: volumes back after the conversion",
  };
  ASSERT_EQ(second.lines.size(), converted.size() + 3) << Log();
  for (std::size_t i = 0; i < converted.size(); ++i) EXPECT_EQ(second.lines[i], converted[i]);
  const std::string& wrote = second.lines[converted.size()];
  ASSERT_TRUE(wrote.starts_with("tunewisp: wrote ")) << Log();
  EXPECT_GT(std::stoul(wrote.substr(16)), 44u * 1000);
  EXPECT_EQ(second.lines[converted.size() + 1], "tunewisp: done");
  EXPECT_EQ(second.lines.back(), "tunewisp: exit");
  // Between them, the order the programs cause: Tunewisp starts the wizard, whose Finish starts
  // the second Tunewisp.
  EXPECT_LT(Place(first, "tunewisp: start without default.set"),
            Place(wizard, "wizard: start finish"))
      << Log();
  EXPECT_LT(Place(wizard, "wizard: finish"), Place(second, "tunewisp: start with default.set"))
      << Log();

  EXPECT_EQ(Read(folder / "lang.ini"), "en\r\n");
  EXPECT_GT(fs::file_size(folder / "default.set"), 0u);
}

TEST_F(Handover, TerminationSignalsGiveTheUserHisMixerBack) {
  for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signalNumber));
    fs::remove(folder / kHandoverLog);
    const std::string user = MixerStateText();
    const pid_t wizard = StartWizard("zeroed");
    ASSERT_GT(wizard, 0);
    ASSERT_TRUE(Eventually([&] { return Logged("wizard: zeroed"); })) << Log();
    ASSERT_TRUE(Eventually([&] { return MixerStateText() != user; })) << "nothing was zeroed";
    ::kill(wizard, signalNumber);
    const int status = Ended(wizard);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
    EXPECT_TRUE(Logged("wizard: exit")) << Log();
    EXPECT_TRUE(MixerBecomes(user));
  }
}

TEST_F(Handover, ASignalDuringTheTestEndsItAndLeavesNoDefault) {
  const std::string user = MixerStateText();
  const pid_t wizard = StartWizard("testing");
  ASSERT_GT(wizard, 0);
  ASSERT_TRUE(Eventually([&] { return Logged("wizard: recording"); })) << Log();
  ::kill(wizard, SIGTERM);
  const int status = Ended(wizard);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  EXPECT_TRUE(Logged("wizard: test ended")) << Log();
  EXPECT_FALSE(AnyDefault());
  EXPECT_TRUE(MixerBecomes(user));
}

TEST_F(Handover, AWizardKilledDuringItsTestLeavesNoDefaultAndIsStartedAgain) {
  const pid_t wizard = StartWizard("testing");
  ASSERT_GT(wizard, 0);
  ASSERT_TRUE(Eventually([&] { return Logged("wizard: recording"); })) << Log();
  ::kill(wizard, SIGKILL);
  const int status = Ended(wizard);
  EXPECT_TRUE(WIFSIGNALED(status)) << Log();
  EXPECT_FALSE(fs::exists(folder / "default.set"));

  // Tunewisp finds no default and starts the wizard again.
  ::setenv("HANDOVER_WIZARD_COURSE", "start", 1);
  EXPECT_TRUE(tw_test::Run({(folder / "Tunewisp").string()}));
  EXPECT_TRUE(Eventually([&] { return Logged("wizard: start start"); })) << Log();
  EXPECT_TRUE(Logged("tunewisp: start without default.set")) << Log();
}

TEST_F(Handover, ABoxClosedWhileNoWindowIsActiveLeavesTheWizardRunning) {
  // A French desktop: Qt's own buttons speak French too.
  ::setenv("LC_ALL", "fr_FR.UTF-8", 1);
  const std::string user = MixerStateText();
  const pid_t wizard = StartWizard("box");
  ::unsetenv("LC_ALL");
  ASSERT_GT(wizard, 0);
  const int status = Ended(wizard);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  const std::vector<std::string> expected = {
      "wizard: start box",
      "wizard: box Coch\xC3\xA9 signifie selectionn\xC3\xA9 ? [Annuler &Oui &Non]",
      "wizard: no window active",
      "wizard: box Garder ces parametres ? [&Oui &Non]",
      "wizard: test kept",
      "wizard: still running",
      "wizard: exit",
  };
  EXPECT_EQ(Lines(Log()), expected) << Log();
  // The approved default stays; Cancel gave the user's state back.
  EXPECT_TRUE(fs::exists(folder / "default.set"));
  EXPECT_TRUE(MixerBecomes(user));
}

TEST_F(Handover, TheEndOfTheDisplayGivesTheUserHisMixerBack) {
  EndTheDisplayWhen([&] { return StartWizard("zeroed"); }, "wizard: zeroed", MixerStateText());
}

TEST_F(Handover, ASecondWizardFromTheSameFolderEndsWithoutTouchingAnything) {
  const std::string user = MixerStateText();
  const pid_t first = StartWizard("zeroed");
  ASSERT_TRUE(Eventually([&] { return Logged("wizard: zeroed"); })) << Log();
  const std::string saved = Read(folder / "sav.set");
  const int status = Ended(StartWizard("zeroed"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  EXPECT_NE(Log().find("wizard: message L'assistant est d\xC3\xA9j\xC3\xA0 lanc\xC3\xA9 depuis le "
                       "dossier \"" +
                       folder.string() + "\""),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("\nThe wizard is already running from the folder"), std::string::npos);
  EXPECT_EQ(Read(folder / "sav.set"), saved);
  // And as another user, who may not write the lock file the first wizard made.
  OpenToEveryone();
  fs::permissions(folder / "knobwarden.lock", fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ::setenv("HANDOVER_USER", "nobody", 1);
  fs::remove(folder / kHandoverLog);
  Ended(StartWizard("zeroed"));
  EXPECT_NE(Log().find("\nThe wizard is already running from the folder"), std::string::npos);
  ::kill(first, SIGTERM);
  Ended(first);
  EXPECT_TRUE(MixerBecomes(user));
}

TEST_F(Handover, ASecondSignalWhileTheMixerComesBackIsIgnored) {
  const std::string user = MixerStateText();
  ::setenv("HANDOVER_HOLD_RESTORE", "1", 1);
  const pid_t wizard = StartWizard("zeroed");
  ::unsetenv("HANDOVER_HOLD_RESTORE");
  ASSERT_TRUE(Eventually([&] { return Logged("wizard: zeroed"); })) << Log();
  ::kill(wizard, SIGTERM);
  ASSERT_TRUE(Eventually([&] { return Logged("wizard: restoring"); })) << Log();
  ::kill(wizard, SIGHUP);  // as a logout sends it right after SIGTERM
  std::ofstream(folder / "go");
  const int status = Ended(wizard);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << Log();
  EXPECT_TRUE(MixerBecomes(user));
}

namespace {

// Tunewisp's own program run converting "song.mid" with "Use Midi presets" on, in a process of its
// own, over an earlier output of the same name.
class TunewispOutput : public Handover {
 protected:
  static constexpr const char* kPrevious = "the previous output, kept byte for byte";
  TunewispOutput() {
    smftest::WriteMidiFile((folder / "song.mid").string(), 3000);
    std::ofstream(folder / "default.set") << OtherVolumesText();
  }
  ~TunewispOutput() override {
    for (const char* name : {"HANDOVER_OUTPUT", "HANDOVER_STALL", "HANDOVER_HOLD_RESTORE"})
      ::unsetenv(name);
  }
  // A conversion of a song long enough to be ended while it records.
  pid_t StartLongConversion(const std::string& output, const char* stall = "") {
    smftest::WriteMidiFile((folder / "song.mid").string(), 60000);
    ::setenv("SOFTCARD_SPEED", "4", 1);
    const pid_t pid = StartTunewisp(output, stall);
    ::setenv("SOFTCARD_SPEED", "max", 1);
    return pid;
  }
  // `program` of the folder started by a shell with `ulimit -f limit` (in blocks of 512 bytes).
  pid_t StartLimited(const char* program, const std::string& limit) const {
    return tw_test::Start(
        {"/bin/sh", "-c", "ulimit -f " + limit + "; exec \"$0\"", (folder / program).string()});
  }
  // Tunewisp converting to `output`, which holds the previous output unless it exists, stalled
  // once `stall` ("recording" or "encoding") writes the output.
  pid_t StartTunewisp(const std::string& output, const char* stall = "",
                      const std::string& limit = "unlimited") const {
    if (!fs::exists(folder / output)) std::ofstream(folder / output) << kPrevious;
    ::setenv("HANDOVER_OUTPUT", output.c_str(), 1);
    ::setenv("HANDOVER_STALL", stall, 1);
    return StartLimited("Tunewisp", limit);
  }
  static bool EndedWell(pid_t pid) {
    const int status = Ended(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  std::vector<fs::path> PartFiles() const {
    std::vector<fs::path> parts;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.path().extension() == ".part") parts.push_back(entry.path());
    return parts;
  }
  // The size of the one temporary file being written; 0 while there is not exactly one, or when it
  // goes as it is looked at (the output's probe makes one and removes it at once).
  std::uintmax_t PartSize() const {
    const auto parts = PartFiles();
    std::error_code gone;
    const auto size = parts.size() == 1 ? fs::file_size(parts[0], gone) : 0;
    return gone ? 0 : size;
  }
};

}  // namespace

TEST_F(TunewispOutput, AFileSizeLimitEndsNeitherProgram) {
  // A write past the limit fails as on a full disk: a message, the previous file kept, the mixer
  // given back, and the program goes on.
  const std::string user = MixerStateText();
  EXPECT_TRUE(EndedWell(StartTunewisp("out.wav", "", "64"))) << Log();
  // The message names the output, not the temporary file the writer wrote.
  EXPECT_NE(Log().find("tunewisp: message The conversion failed:\nCannot write to file \"" +
                       (folder / "out.wav").string() + "\": File too large."),
            std::string::npos)
      << Log();
  EXPECT_TRUE(Logged("tunewisp: volumes back after the conversion")) << Log();
  EXPECT_EQ(Read(folder / "out.wav"), kPrevious);
  EXPECT_TRUE(PartFiles().empty());
  // The wizard's test recording fails: it says so and gives the user's mixer back.
  ::setenv("HANDOVER_WIZARD_COURSE", "testing", 1);
  const pid_t wizard = StartLimited("Knobwarden", "64");
  ASSERT_TRUE(Eventually([&] { return Logged("wizard: test ended"); })) << Log();
  EXPECT_NE(Log().find("wizard: message"), std::string::npos) << Log();
  EXPECT_TRUE(MixerBecomes(user));
  ::kill(wizard, SIGTERM);
  EXPECT_TRUE(EndedWell(wizard)) << Log();
}

TEST_F(TunewispOutput, AKilledConversionLeavesThePreviousFile) {
  std::size_t parts = 0;
  for (const auto& [output, stall] : {std::pair{"out.wav", "recording"}, {"out.mp3", "encoding"}}) {
    const pid_t tunewisp = StartTunewisp(output, stall);
    ASSERT_TRUE(Eventually([&] { return Logged("tunewisp: stalled"); })) << Log();
    ::kill(tunewisp, SIGKILL);
    Ended(tunewisp);
    fs::remove(folder / kHandoverLog);
    EXPECT_EQ(Read(folder / output), kPrevious) << output;
    // What it wrote stays under its temporary name, which no later run removes.
    EXPECT_EQ(PartFiles().size(), ++parts) << output;
  }
}

TEST_F(TunewispOutput, ATerminationSignalKeepsTheWholeRecordingAndShowsNoBox) {
  const std::string user = MixerStateText();
  const pid_t tunewisp = StartLongConversion("out.wav");
  ASSERT_TRUE(Eventually([&] { return PartSize() > 100000; })) << Log();
  ::kill(tunewisp, SIGTERM);
  EXPECT_TRUE(EndedWell(tunewisp)) << Log();
  EXPECT_EQ(Log().find("tunewisp: message"), std::string::npos) << Log();
  // The header tells the whole recording's size.
  const std::string wav = Read(folder / "out.wav");
  ASSERT_GT(wav.size(), 100000u);
  std::uint32_t dataSize = 0;
  std::memcpy(&dataSize, wav.data() + 40, 4);
  EXPECT_EQ(dataSize, wav.size() - 44);
  EXPECT_TRUE(PartFiles().empty());
  EXPECT_FALSE(fs::exists(folder / "temp.wav"));
  EXPECT_TRUE(MixerBecomes(user));
}

TEST_F(TunewispOutput, OutputsOfOtherUsersAndInFoldersWithoutWriteAccess) {
  OpenToEveryone();
  ::setenv("HANDOVER_USER", "nobody", 1);
  const auto readOnly = fs::perms::owner_read | fs::perms::others_read | fs::perms::owner_exec |
                        fs::perms::others_exec;
  // A file the user may not write: refused before anything is recorded.
  std::ofstream(folder / "out.wav") << kPrevious;
  fs::permissions(folder / "out.wav", readOnly);
  EXPECT_TRUE(EndedWell(StartTunewisp("out.wav"))) << Log();
  EXPECT_NE(Log().find("Permission denied"), std::string::npos) << Log();
  EXPECT_FALSE(Logged("tunewisp: recording")) << Log();
  EXPECT_EQ(Read(folder / "out.wav"), kPrevious);
  // A file the user may write in a folder where nothing can be added: written in place.
  fs::create_directory(folder / "locked");
  std::ofstream(folder / "locked" / "out.wav") << kPrevious;
  fs::permissions(folder / "locked" / "out.wav", fs::perms::all);
  fs::permissions(folder / "locked", readOnly);
  EXPECT_TRUE(EndedWell(StartTunewisp("locked/out.wav"))) << Log();
  EXPECT_TRUE(Logged("tunewisp: message Conversion finished!")) << Log();
  EXPECT_EQ(Read(folder / "locked" / "out.wav").compare(0, 4, "RIFF"), 0);
  // Another user's file in a folder open to all (/tmp's mode), root's file that nobody's group may
  // write, and nobody's own file in a group nobody is not in: they keep their owner and group.
  const passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  for (const auto& [sub, mode, owner, group] :
       {std::tuple{"sticky", 01777, 1u, 1u}, std::tuple{"group", 0775, 0u, nobody->pw_gid},
        std::tuple{"group", 0775, nobody->pw_uid, 0u}}) {
    SCOPED_TRACE(std::string(sub) + " " + std::to_string(owner));
    const fs::path out = folder / sub / "out.wav";
    fs::create_directories(out.parent_path());
    ASSERT_EQ(::chown(out.parent_path().c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod(out.parent_path().c_str(), mode), 0);
    std::ofstream(out) << kPrevious;
    ASSERT_EQ(::chown(out.c_str(), owner, group), 0);
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
    fs::remove(folder / kHandoverLog);
    EXPECT_TRUE(EndedWell(StartTunewisp(fs::relative(out, folder)))) << Log();
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(std::pair(st.st_uid, st.st_gid), std::pair(owner, group));
    // Converted, or refused before the recording (fs.protected_regular), never after it.
    if (Logged("tunewisp: recording"))
      EXPECT_EQ(Read(out).compare(0, 4, "RIFF"), 0) << Log();
    else
      EXPECT_EQ(Read(out), kPrevious);
  }
}

TEST_F(TunewispOutput, SignalsWhileTheMixerComesBackAndAfter) {
  // A second signal while the close gives the volumes back is ignored; once they are back, a
  // further one ends the encoding that follows at once, as a kill would.
  const std::string user = MixerStateText();
  ::setenv("HANDOVER_HOLD_RESTORE", "1", 1);
  const pid_t tunewisp = StartLongConversion("out.mp3", "encoding");
  ASSERT_TRUE(Eventually([&] { return Logged("tunewisp: recording"); })) << Log();
  ::kill(tunewisp, SIGTERM);
  ASSERT_TRUE(Eventually([&] { return Logged("tunewisp: restoring"); })) << Log();
  ::kill(tunewisp, SIGHUP);
  std::ofstream(folder / "go");
  ASSERT_TRUE(Eventually([&] { return Logged("tunewisp: stalled"); })) << Log();
  EXPECT_TRUE(MixerBecomes(user));
  ::kill(tunewisp, SIGINT);
  const int status = Ended(tunewisp);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << Log();
  EXPECT_EQ(Read(folder / "out.mp3"), kPrevious);
}

TEST_F(TunewispOutput, FurtherSignalsSoonAfterTheFirstFindTheUsersMixerWritten) {
  // The card writes a change to its state file a moment after it, and a further signal ends a
  // program at once when its close has given the user's mixer back.
  for (const auto& [what, ready, first, further, gap] :
       {std::tuple{"testing", "wizard: recording", SIGTERM, SIGTERM, 50ms},
        {"zeroed", "wizard: zeroed", SIGTERM, SIGHUP, 2ms},
        {"out.mp3", "tunewisp: recording", SIGINT, SIGINT, 50ms},
        {"out.mp3", "tunewisp: recording", SIGTERM, SIGHUP, 2ms}}) {
    SCOPED_TRACE(ready);
    fs::remove(folder / kHandoverLog);
    const std::string user = MixerStateText();
    const bool wizard = std::string(ready).starts_with("wizard");
    const pid_t pid = wizard ? StartWizard(what) : StartLongConversion(what, "encoding");
    ASSERT_TRUE(Eventually([&] { return Logged(ready); })) << Log();
    ASSERT_TRUE(Eventually([&] { return MixerStateText() != user; })) << "nothing was set";
    ::kill(pid, first);
    bool ended = false;
    for (auto waited = 0ms; !ended && waited < 60s; waited += gap) {
      std::this_thread::sleep_for(gap);
      ended = ::waitpid(pid, nullptr, WNOHANG) == pid;
      if (!ended) ::kill(pid, further);
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(MixerStateText(), user) << Log();
  }
}

TEST_F(TunewispOutput, TheEndOfTheDisplayGivesTheVolumesBack) {
  EndTheDisplayWhen([&] { return StartLongConversion("out.wav"); }, "tunewisp: recording",
                    MixerStateText());
  EXPECT_EQ(Read(folder / "out.wav"), kPrevious);  // left as after a kill
  // The encoder's worker reports again while the process ends.
  smftest::WriteMidiFile((folder / "song.mid").string(), 3000);
  EndTheDisplayWhen([&] { return StartTunewisp("out.mp3", "encoder"); }, "tunewisp: stalled",
                    MixerStateText());
  EXPECT_EQ(Read(folder / "out.mp3"), kPrevious);
  EXPECT_TRUE(EndedWell(StartTunewisp("out.wav"))) << Log();
  EXPECT_TRUE(Logged("tunewisp: done")) << Log();  // the folder's lock went with the process
}

TEST_F(TunewispOutput, ADoubleClickOnConvertOneDoesNotStopItsRecording) {
  OwnDisplay display;
  ASSERT_TRUE(display.Up());
  ::setenv("HANDOVER_CLICKS", "1", 1);
  const pid_t tunewisp = display.Show([&] { return StartLongConversion("out.wav"); });
  ::unsetenv("HANDOVER_CLICKS");
  const std::string kAt = "tunewisp: click at ";
  ASSERT_TRUE(Eventually([&] { return Log().find(kAt) != std::string::npos; })) << Log();
  std::string x, y;
  std::istringstream(Log().substr(Log().find(kAt) + kAt.size())) >> x >> y;
  auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    const pid_t pid = display.Show([&] { return tw_test::Start(args); });
    return pid > 0 ? tw_test::Wait(pid) : -1;
  };
  // Through the X server, which stamps each press with its own time: the second press 350 ms after
  // the first, inside the program's double-click time of two seconds. (Separate "click" commands
  // would each add xdotool's 100 ms.)
  ASSERT_EQ(xdotool({"mousemove", x, y, "click", "--repeat", "2", "--delay", "350", "1"}), 0);
  // Ten seconds recorded are well past the double click: at the card's speed of 4 they take at
  // least 2.5 s after the first press. A click then stops the 60 s song.
  constexpr std::uintmax_t kSecond = 44100 * 4;
  ASSERT_TRUE(Eventually([&] { return PartSize() > 10 * kSecond || Logged("tunewisp: done"); }))
      << Log();
  ASSERT_FALSE(Logged("tunewisp: done")) << "the double click stopped the recording\n" << Log();
  ASSERT_EQ(xdotool({"click", "1"}), 0);
  EXPECT_TRUE(EndedWell(tunewisp)) << Log();
  EXPECT_TRUE(Logged("tunewisp: message Conversion finished!")) << Log();
  const auto size = fs::file_size(folder / "out.wav");
  EXPECT_TRUE(size > 10 * kSecond && size < 50 * kSecond) << size / kSecond << " s";
}
