// bv-seqfetch POST of thousands of accessions in random order over a
// database whose files are larger than one read-ahead window: every entry is
// read at its own offset, in file mode and through the monitor's mappings,
// and must come back with its own title piece and sequence, whether the
// answer is composed by the program alone or, for a long one, by workers.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/ordered_workers.h"
#include "database/database_files.h"
#include "e2e/seqfetch_fixture.h"
#include "support/cgi_web_server.h"
#include "support/control_file_writer.h"
#include "support/database_writer.h"

namespace {

using seqfetch_e2e::Installation;
using tarvex_test::DatabaseWriter;
using tarvex_test::RunResult;

constexpr int kEntries = 30000;

std::string name(const char* prefix, int i) {
    char text[32];
    std::snprintf(text, sizeof text, "%s%05d", prefix, i);
    return text;
}

// Entry i: accession ACCnnnnn, every third one also ALTnnnnn in a second
// title piece; the residues differ from entry to entry.
struct Entry {
    std::string title;
    std::string residues;
};

std::vector<Entry> makeEntries() {
    static const char kResidues[] = "ACDEFGHIKLMNPQRSTVWY";
    std::mt19937 random(7);
    std::vector<Entry> entries(kEntries);
    for (int i = 0; i < kEntries; ++i) {
        Entry& e = entries[static_cast<size_t>(i)];
        e.title = ">" + name("ACC", i) + " protein number " + std::to_string(i);
        if (i % 3 == 0) e.title += "\x01" + name("ALT", i) + " alias of " + std::to_string(i);
        const size_t length = 20 + random() % 180;
        for (size_t r = 0; r < length; ++r) e.residues += kResidues[random() % 20];
    }
    return entries;
}

// The text of the first <tag> element from pos on, and pos after it.
std::string element(const std::string& xml, const std::string& tag, size_t& pos) {
    const std::string open = "<bvsq:" + tag + ">", close = "</bvsq:" + tag + ">";
    const size_t start = xml.find(open, pos);
    if (start == std::string::npos) return "?";
    const size_t end = xml.find(close, start);
    if (end == std::string::npos) return "?";
    pos = end + close.size();
    return xml.substr(start + open.size(), end - start - open.size());
}

// Occurrences of what in text.
size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class SeqfetchPostMany : public ::testing::TestWithParam<bool> {
protected:
    // The database of makeEntries, in file mode or mapped (the parameter).
    void SetUp() override {
        fasta_.clear();
        for (const Entry& e : entries_) fasta_ += e.title + "\n" + e.residues + "\n";
        db_.setFasta(fasta_);
        ASSERT_TRUE(db_.write()) << db_.error();
        for (int kind : {0, 1}) ASSERT_GT(std::filesystem::file_size(db_.path(kind)), 1u << 20);
        db_.fillControlEntry(inst_.control(), 0, GetParam());
        inst_.writeControlFile();
        if (GetParam()) {
            ASSERT_TRUE(db_.registerMapped(inst_.monitor(), tarvex_test::FakeMonitor::Owner::PidZero));
        }
    }

    // The first count entries of a shuffle of all of them.
    static std::vector<int> shuffled(size_t count) {
        std::mt19937 random(11);
        std::vector<int> picks(kEntries);
        for (int i = 0; i < kEntries; ++i) picks[static_cast<size_t>(i)] = i;
        std::shuffle(picks.begin(), picks.end(), random);
        picks.resize(count);
        return picks;
    }

    static std::string body(const std::string& accessions) {
        return "--XX\r\nContent-Disposition: form-data; name=\"DB\"\r\n\r\nSwissProt\r\n"
               "--XX\r\nContent-Disposition: form-data; name=\"SHOWTITLE\"\r\n\r\n1\r\n"
               "--XX\r\nContent-Disposition: form-data; name=\"SHOWSEQUENCE\"\r\n\r\n1\r\n"
               "--XX\r\nContent-Disposition: form-data; name=\"ACCESSION\"\r\n\r\n" +
               accessions + "\r\n--XX--\r\n";
    }

    // The proteins of xml from pos on are those of picks asked for by
    // requested, in that order.
    void expectProteins(const std::string& xml, size_t pos, const std::vector<int>& picks,
                        const std::vector<std::string>& requested) {
        for (size_t n = 0; n < picks.size(); ++n) {
            const Entry& e = entries_[static_cast<size_t>(picks[n])];
            const std::string& accession = requested[n];
            // The title piece that holds the accession; the first keeps its ">".
            const size_t cut = e.title.find('\x01');
            const std::string piece =
                accession.starts_with("ALT") ? e.title.substr(cut + 1) : e.title.substr(0, cut);
            ASSERT_EQ(element(xml, "accession", pos), accession) << "protein " << n;
            ASSERT_EQ(element(xml, "prot_title", pos), "&gt;" + piece.substr(piece[0] == '>' ? 1 : 0))
                << accession;
            ASSERT_EQ(element(xml, "prot_sequence", pos), e.residues) << accession;
        }
        EXPECT_EQ(xml.find("<bvsq:protein>", pos), std::string::npos);
    }

    const std::vector<Entry> entries_ = makeEntries();
    Installation inst_;
    DatabaseWriter db_{"SwissProt", inst_.install().file("sequence/SwissProt"), "SwissProt_1.fasta"};
    std::string fasta_;
};

TEST_P(SeqfetchPostMany, RandomOrderFindsEveryEntryWithItsTitleAndSequence) {
    // 4,000 entries (answered by the program alone) and 20,000 (long enough
    // for workers), in random order, by either accession, some twice, and
    // accessions that no entry holds in between.
    for (const size_t count : {size_t{4000}, size_t{20000}}) {
        SCOPED_TRACE(std::to_string(count) + " accessions");
        std::vector<int> picks = shuffled(count);
        picks.insert(picks.end(), picks.begin(), picks.begin() + 50);
        std::vector<std::string> requested;
        std::string field;
        size_t missing = 0;
        for (size_t n = 0; n < picks.size(); ++n) {
            const int i = picks[n];
            const std::string accession = i % 3 == 0 && n % 2 == 0 ? name("ALT", i) : name("ACC", i);
            requested.push_back(accession);
            field += "\"" + accession + "\" ";
            if (n % 500 == 0) field += "\"MISSING" + std::to_string(n) + "\" ", ++missing;
        }
        const RunResult r = inst_.post(body(field));
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exitStatus, 0);
        const std::string& xml = r.standardOutput;
        EXPECT_EQ(countOf(xml, "<bvsq:error code=\"461\">"), missing);
        const size_t pos = xml.find("<bvsq:all_proteins");
        ASSERT_NE(pos, std::string::npos);
        expectProteins(xml, pos, picks, requested);

        // Through a real web server the reply is the same document: the
        // workers neither hold the reply open nor write into it.
        if (count < 20000 || !tarvex_test::cgiWebServerAvailable()) continue;
        const RunResult reply = tarvex_test::postThroughWebServer(
            inst_.install(), tarvex_test::programPath("bv-seqfetch"),
            {{"DB", "SwissProt"}, {"SHOWTITLE", "1"}, {"SHOWSEQUENCE", "1"}, {"ACCESSION", field}});
        ASSERT_TRUE(reply.exited && reply.exitStatus == 0) << reply.standardError;
        const size_t at = reply.standardOutput.find("<bvsq:all_proteins");
        ASSERT_NE(at, std::string::npos) << reply.standardOutput.substr(0, 2000);
        expectProteins(reply.standardOutput, at, picks, requested);
    }
}

// An entry whose stored sequence has its end mark too early is lost data
// wherever it stands in a long answer: the entries before it are answered,
// none after it, the answer ends with error 512, and the log tells it once
// (a worker that meets it leaves the report to the program).
TEST_P(SeqfetchPostMany, ALostEntryInALongAnswerEndsItThereAndIsReportedOnce) {
    const std::vector<int> picks = shuffled(20000);
    constexpr size_t kDamaged = 12345;
    {
        char bytes[brenvik::kIndexRecordSize];
        std::ifstream index(db_.path(brenvik::DB_FILE_INDEX), std::ios::binary);
        index.seekg(picks[kDamaged] * brenvik::kIndexRecordSize);
        ASSERT_TRUE(index.read(bytes, sizeof bytes));
        const brenvik::IndexRecord record = brenvik::decodeIndexRecord(bytes);
        std::fstream sequences(db_.path(brenvik::DB_FILE_SEQUENCE), std::ios::binary | std::ios::in | std::ios::out);
        sequences.seekp(static_cast<std::streamoff>(record.sequenceOffset + 3));
        ASSERT_TRUE(sequences.put('\0'));
    }
    std::vector<std::string> requested;
    std::string field;
    for (const int i : picks) {
        requested.push_back(name("ACC", i));
        field += "\"" + requested.back() + "\" ";
    }
    const RunResult r = inst_.post(body(field));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitStatus, 0);
    const std::string& xml = r.standardOutput;
    const size_t pos = xml.find("<bvsq:all_proteins");
    ASSERT_NE(pos, std::string::npos);
    expectProteins(xml.substr(0, xml.find("</bvsq:all_proteins>")), pos,
                   std::vector<int>(picks.begin(), picks.begin() + kDamaged),
                   std::vector<std::string>(requested.begin(), requested.begin() + kDamaged));
    EXPECT_NE(xml.find("<bvsq:error code=\"512\">", xml.find("</bvsq:all_proteins>")), std::string::npos);
    EXPECT_EQ(countOf(inst_.install().read("logs/errorlog.txt"), "[M00512"), 1u);
}

// The processes that run in folder (the program of one installation and
// its workers: they share its working folder), with their parents.
std::vector<std::pair<pid_t, pid_t>> processesIn(const std::string& folder) {
    std::vector<std::pair<pid_t, pid_t>> found;
    DIR* d = ::opendir("/proc");
    if (d == nullptr) return found;
    while (const dirent* e = ::readdir(d)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) continue;
        const std::string proc = "/proc/" + std::string(e->d_name);
        char cwd[PATH_MAX];
        const ssize_t n = ::readlink((proc + "/cwd").c_str(), cwd, sizeof cwd - 1);
        if (n <= 0 || std::string(cwd, static_cast<size_t>(n)) != folder) continue;
        pid_t parent = 0;
        if (std::FILE* f = std::fopen((proc + "/stat").c_str(), "r")) {
            if (std::fscanf(f, "%*d %*s %*c %d", &parent) != 1) parent = 0;
            std::fclose(f);
        }
        found.emplace_back(pid, parent);
    }
    ::closedir(d);
    return found;
}

// The program of a long answer and its workers, seen while the reader
// stops at the first protein (the workers are composing then).
struct RunningWorkers {
    pid_t program = 0;
    std::vector<pid_t> workers;
};
RunningWorkers runningIn(const std::string& folder) {
    const auto running = processesIn(folder);
    RunningWorkers found;
    // The program: the one whose parent is none of them.
    for (const auto& [pid, parent] : running)
        if (std::none_of(running.begin(), running.end(), [of = parent](const auto& p) { return p.first == of; }))
            found.program = pid;
    for (const auto& [pid, parent] : running)
        if (parent == found.program) found.workers.push_back(pid);
    return found;
}

// A long answer whose program is killed while its workers compose leaves
// no process behind: the workers end with the program, whatever ends it (a
// kill, the web server's time-out), also a worker that stopped answering.
TEST_P(SeqfetchPostMany, KillingTheProgramEndsItsWorkers) {
    std::string field;
    for (const int i : shuffled(20000)) field += "\"" + name("ACC", i) + "\" ";
    const struct {
        const char* what;
        int signal;
        bool stopAWorker;  // a worker stopped first (SIGSTOP): it never answers
    } cases[] = {
        {"killed", SIGKILL, false},
        {"ended by the web server's time-out", SIGTERM, false},
        {"ended while a worker is stopped", SIGTERM, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvex_test::RunRequest request = inst_.postRequest(body(field));
        // The program with the small worker rule forks whatever the host's
        // load, which the test cannot hold still: the workers are there to
        // kill.
        request.program = tarvex_test::programPath("bv-seqfetch-small-workers");
        const std::string folder = std::filesystem::canonical(request.workingFolder).string();
        size_t seen = 0;
        request.pauseAfter = "<bvsq:protein>";
        request.whilePaused = [&] {
            const RunningWorkers running = runningIn(folder);
            seen = running.workers.size();
            if (c.stopAWorker && !running.workers.empty()) ::kill(running.workers.front(), SIGSTOP);
            if (running.program > 0) ::kill(running.program, c.signal);
        };
        const RunResult r = tarvex_test::runProgram(request);
        EXPECT_EQ(r.signal, c.signal);
        if (ordered_workers::cpusGiven(4, ordered_workers::thisHost()) > 1) {
            EXPECT_GT(seen, 0u) << "no worker was running";
        }
        // Killed workers are gone once the kernel has torn them down; they
        // are not this process's children, so they are looked for, not
        // waited for.
        for (int tries = 0; tries < 1000 && !processesIn(folder).empty(); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(processesIn(folder).empty());
    }
}

// A worker that the kernel ends part-way (killed as out of memory, or
// crashed): the reader stops at the first protein, when the program is at
// most its buffer and a page into the answer of 20,000 entries, and each
// worker at most two pieces ahead of it, so the first worker has nearly
// all its turns still to come. The program answers those itself: the
// document is the one the program makes alone, byte for byte.
TEST_P(SeqfetchPostMany, AWorkerKilledPartWayLeavesTheRestToTheProgram) {
    if (ordered_workers::cpusGiven(4, ordered_workers::thisHost()) < 2)
        GTEST_SKIP() << "one CPU: the workers' path cannot be taken";
    std::string field;
    for (const int i : shuffled(20000)) field += "\"" + name("ACC", i) + "\" ";
    // The document without its job number, and the entries the workers'
    // texts answered.
    auto answer = [&](bool oneCpu, int killedBy) {
        tarvex_test::RunRequest request = inst_.postRequest(body(field));
        request.program = tarvex_test::programPath("bv-seqfetch-small-workers");
        request.oneCpu = oneCpu;
        const std::string folder = std::filesystem::canonical(request.workingFolder).string();
        size_t workers = 0;
        if (killedBy != 0) {
            request.pauseAfter = "<bvsq:protein>";
            request.whilePaused = [&] {
                const RunningWorkers running = runningIn(folder);
                workers = running.workers.size();
                if (!running.workers.empty()) ::kill(running.workers.front(), killedBy);
            };
        }
        const RunResult r = tarvex_test::runProgram(request);
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.standardError;
        if (killedBy != 0) {
            EXPECT_GT(workers, 0u);
        }
        const size_t at = r.standardError.find("entries from workers: ");
        EXPECT_NE(at, std::string::npos) << r.standardError;
        const size_t fromWorkers = at == std::string::npos ? 0 : std::stoul(r.standardError.substr(at + 22));
        return std::make_pair(std::regex_replace(r.standardOutput, std::regex("jobid=\"[0-9]+\""), "jobid=\"JOB\""),
                              fromWorkers);
    };
    const auto serial = answer(true, 0);
    const auto whole = answer(false, 0);
    EXPECT_EQ(serial.second, 0u);
    EXPECT_TRUE(serial.first == whole.first);
    for (const int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const auto killed = answer(false, signal);
        EXPECT_TRUE(serial.first == killed.first) << "a document of " << killed.first.size() << " bytes, not "
                                                  << serial.first.size();
        // Far fewer than the workers' shares: the rest was the program's.
        EXPECT_LT(killed.second, whole.second / 2);
    }
}

// A client that hangs up at the first protein of a long answer: the
// program goes on to its end with no one reading, finishes its job, leaves
// no worker behind, and says once that the answer could not be written
// (M46, exit status 47), as it does when it answers alone.
TEST_P(SeqfetchPostMany, AClientThatHangsUpLeavesNoWorkerAndNoSlot) {
    std::string field;
    for (const int i : shuffled(20000)) field += "\"" + name("ACC", i) + "\" ";
    const std::string logs = inst_.install().logsDir();
    const struct {
        const char* what;
        bool hangUp;
        bool oneCpu;
    } cases[] = {
        {"read whole, workers", false, false},
        {"hung up, workers", true, false},
        {"hung up, the program alone", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvex_test::RunRequest request = inst_.postRequest(body(field));
        request.program = tarvex_test::programPath("bv-seqfetch-small-workers");
        request.oneCpu = c.oneCpu;
        const std::string folder = std::filesystem::canonical(request.workingFolder).string();
        if (c.hangUp) request.hangUpAfter = "<bvsq:protein>";
        std::map<std::string, size_t> before;
        for (const auto& entry : std::filesystem::directory_iterator(logs))
            before[entry.path().filename()] = inst_.install().read("logs/" + entry.path().filename().string()).size();
        const RunResult r = tarvex_test::runProgram(request);
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_EQ(r.exitStatus, c.hangUp ? 47 : 0) << r.standardError;
        // The workers were waited for before the program ended.
        EXPECT_TRUE(processesIn(folder).empty());
        tarvex_test::ControlFileReader control(inst_.controlFilePath());
        for (int i = 0; i < brenvik::kJobSlotsPerHalf; ++i) {
            const brenvik::JobSlot& slot = control.slot(0, 0, i);
            EXPECT_TRUE(slot.jobNumber == 0 || slot.endTime != 0) << "slot " << i << " still running";
        }
        std::string added;
        for (const auto& entry : std::filesystem::directory_iterator(logs)) {
            const std::string text = inst_.install().read("logs/" + entry.path().filename().string());
            added += text.substr(std::min(text.size(), before[entry.path().filename()]));
        }
        EXPECT_EQ(countOf(added, "[M"), c.hangUp ? 1u : 0u) << added;
        if (c.hangUp) {
            EXPECT_EQ(countOf(added, "[M00046 - Job "), 1u) << added;
            EXPECT_EQ(countOf(added, "could not be written to standard output: Broken pipe"), 1u) << added;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndMapped, SeqfetchPostMany, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mapped" : "FileReads"; });

}  // namespace
