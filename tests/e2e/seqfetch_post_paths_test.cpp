// A sequence POST answers with the same document and the same log lines
// whether the program composes its proteins alone or hands them to forked
// workers: every switch, a protein and a nucleic-acid database with frames,
// and warnings that stop the workers part way. Runs the program built with
// a small worker rule (bv-seqfetch-small-workers: workers from 40 entries,
// turns of 7), once on one CPU (the serial path) and once on the test's.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "common/ordered_workers.h"
#include "e2e/seqfetch_fixture.h"
#include "support/database_writer.h"

namespace {

using seqfetch_e2e::Installation;
using tarvex_test::DatabaseWriter;
using tarvex_test::RunResult;

constexpr int kProteins = 240;
constexpr int kGenomes = 240;
// Entries of the nucleic-acid database whose taxon the nodes file lacks
// (warning 470) or whose table no gencode file holds (warning 400).
constexpr int kUnknownTaxon[] = {150, 201};
constexpr int kOddTable = 170;

// Root, a bacterium (table 11) and an ID of a table no gencode file holds.
const char* kNodes =
    "1\t|\t1\t|\tno rank\t|\t\t|\t8\t|\t0\t|\t1\t|\t0\t|\t0\t|\t0\t|\t0\t|\t0\t|\t\t|\n"
    "2\t|\t1\t|\tsuperkingdom\t|\t\t|\t0\t|\t0\t|\t11\t|\t0\t|\t0\t|\t0\t|\t0\t|\t0\t|\t\t|\n"
    "77\t|\t1\t|\tspecies\t|\t\t|\t0\t|\t0\t|\t7\t|\t0\t|\t0\t|\t0\t|\t0\t|\t0\t|\t\t|\n";

std::string name(const char* prefix, int i) {
    char text[16];
    std::snprintf(text, sizeof text, "%s%04d", prefix, i);
    return text;
}

std::string randomText(std::mt19937& random, const char* letters, size_t length) {
    const size_t n = std::char_traits<char>::length(letters);
    std::string text;
    for (size_t i = 0; i < length; ++i) text += letters[random() % n];
    return text;
}

std::string field(const std::string& name, const std::string& value) {
    return "--XX\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// The log files of the installation and their sizes.
std::map<std::string, uintmax_t> logSizes(const std::string& folder) {
    std::map<std::string, uintmax_t> sizes;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) sizes[entry.path().filename()] = entry.file_size();
    return sizes;
}

class SeqfetchPostPaths : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        auto& in = inst_.install();
        in.write("taxonomy/nodes.dmp", kNodes);
        in.write("taxonomy/gencode.dmp", tarvex_test::taxonomyFixture("gencode.dmp"));
        std::mt19937 random(5);

        std::string fasta, references;
        std::vector<uint64_t> offsets;
        for (int i = 0; i < kProteins; ++i) {
            fasta += ">" + name("P", i) + " protein <" + std::to_string(i) + "> & co";
            if (i % 4 == 0) fasta += "\x01" + name("Q", i) + " alias";
            fasta += "\n" + randomText(random, "ACDEFGHIKLMNPQRSTVWY", 10 + random() % 110) + "\n";
            offsets.push_back(references.size());
            references += ">" + name("P", i) + " reference\nJournal " + std::to_string(i) + " <" +
                          std::to_string(i % 7) + ">\n";
            for (int line = 0; line < i % 3; ++line) references += "RA   Author & " + std::to_string(line) + "\n";
        }
        protein_.setFasta(fasta).setReference(references, offsets);
        ASSERT_TRUE(protein_.write()) << protein_.error();

        fasta.clear();
        for (int i = 0; i < kGenomes; ++i)
            fasta += ">" + name("N", i) + " genome " + std::to_string(i) + "\n" +
                     randomText(random, "ACGT", 30 + random() % 150) + "\n";
        nucleic_.setNucleic(true).setTaxonomySection(2).setFasta(fasta);
        for (int i = 0; i < kGenomes; ++i) nucleic_.setTaxIds(i, {i % 2 == 0 ? 1 : 2});
        for (const int i : kUnknownTaxon) nucleic_.setTaxIds(i, {424242});
        nucleic_.setTaxIds(kOddTable, {77});
        ASSERT_TRUE(nucleic_.write()) << nucleic_.error();

        protein_.fillControlEntry(inst_.control(), 0, GetParam());
        nucleic_.fillControlEntry(inst_.control(), 1, GetParam());
        inst_.writeControlFile();
        if (GetParam()) {
            ASSERT_TRUE(protein_.registerMapped(inst_.monitor(), tarvex_test::FakeMonitor::Owner::PidZero));
            ASSERT_TRUE(nucleic_.registerMapped(inst_.monitor(), tarvex_test::FakeMonitor::Owner::PidZero));
        }
    }

    struct Answer {
        std::string document;  // standard output, the job number taken out
        std::string logs;      // what the run added to each log, its job number taken out
        std::string workers;   // what the worker rule said on standard error
        size_t fromWorkers = 0;  // entries answered by the workers' texts
    };

    // The POST of body by the program with the small worker rule, on one CPU
    // or on the test's.
    // workerDies: TARVEX_TEST_WORKER_DIES for the program (see
    // post_workers_small.cpp), "" for none.
    Answer post(const std::string& body, bool oneCpu, const std::string& workerDies = "") {
        const std::string logs = inst_.install().logsDir();
        const std::map<std::string, uintmax_t> before = logSizes(logs);
        tarvex_test::RunRequest request = inst_.postRequest(body);
        request.program = tarvex_test::programPath("bv-seqfetch-small-workers");
        request.oneCpu = oneCpu;
        if (!workerDies.empty()) request.environment.emplace_back("TARVEX_TEST_WORKER_DIES", workerDies);
        const RunResult r = tarvex_test::runProgram(request);
        EXPECT_TRUE(r.exited && r.exitStatus == 0) << r.standardError;
        Answer answer;
        // The job number (each run takes the next) and the time of a log entry.
        answer.document = std::regex_replace(r.standardOutput, std::regex("jobid=\"[0-9]+\""), "jobid=\"JOB\"");
        for (const auto& [file, size] : logSizes(logs)) {
            const auto was = before.find(file);
            const std::string text = inst_.install().read("logs/" + file);
            answer.logs += "== " + file + "\n" + text.substr(was == before.end() ? 0 : was->second);
        }
        answer.logs = std::regex_replace(answer.logs, std::regex("Job [0-9]+ "), "Job JOB ");
        answer.logs = std::regex_replace(answer.logs, std::regex("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] "
                                                                 "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"),
                                         "TIME");
        answer.workers = r.standardError.substr(0, r.standardError.find('\n'));
        const std::string told = "entries from workers: ";
        const size_t at = r.standardError.find(told);
        EXPECT_NE(at, std::string::npos) << r.standardError;
        if (at != std::string::npos) answer.fromWorkers = std::stoul(r.standardError.substr(at + told.size()));
        return answer;
    }

    // Every protein in random order, by either accession, some twice, with
    // accessions no entry holds in between.
    static std::string proteinList() {
        std::mt19937 random(9);
        std::vector<int> order(kProteins);
        for (int i = 0; i < kProteins; ++i) order[static_cast<size_t>(i)] = i;
        std::shuffle(order.begin(), order.end(), random);
        std::string proteins;
        for (size_t n = 0; n < order.size(); ++n) {
            const int i = order[n];
            proteins += "\"" + name(i % 4 == 0 && n % 2 == 0 ? "Q" : "P", i) + "\" ";
            if (n % 50 == 7) proteins += "\"MISSING" + std::to_string(n) + "\" \"" + name("P", order[n / 2]) + "\" ";
        }
        return proteins;
    }

    Installation inst_;
    DatabaseWriter protein_{"SwissProt", inst_.install().file("sequence/SwissProt"), "SwissProt_1.fasta"};
    DatabaseWriter nucleic_{"Virus", inst_.install().file("sequence/Virus"), "Virus_1.fasta"};
};

TEST_P(SeqfetchPostPaths, TheWorkersAnswerAsTheProgramAloneDoes) {
    const unsigned cpus = ordered_workers::cpusGiven(4, ordered_workers::thisHost());
    if (cpus < 2) GTEST_SKIP() << "one CPU: the workers' path cannot be taken";

    const std::string proteins = proteinList();
    // Genomes with frames 0 to 6 in turn; warn lists the ones that warn,
    // put in at the given places.
    auto genomes = [&](const std::vector<std::pair<size_t, int>>& warn) {
        std::vector<std::string> items;
        for (int i = 0; i < kGenomes; ++i) {
            if (i == kOddTable || std::find(std::begin(kUnknownTaxon), std::end(kUnknownTaxon), i) !=
                                      std::end(kUnknownTaxon))
                continue;
            items.push_back("\"" + name("N", i) + "\":" + std::to_string(i % 7));
        }
        for (const auto& [at, entry] : warn)
            items.insert(items.begin() + static_cast<std::ptrdiff_t>(at), "\"" + name("N", entry) + "\":1");
        std::string list;
        for (const std::string& item : items) list += item + " ";
        return list + "\"GONE\":5";
    };
    const std::string all = field("SHOWTITLE", "1") + field("SHOWSEQUENCE", "1") + field("SHOWLEN", "1") +
                            field("SHOWPI", "1") + field("SHOWREFERENCE", "1");
    // workersAnswer: the workers' texts answer some entries (a warning in
    // the program's own first turn stops them before any).
    const struct {
        const char* what;
        std::string db, switches, accessions;
        bool workersAnswer;
    } cases[] = {
        {"proteins, every switch", "SwissProt", all, proteins, true},
        {"proteins, titles", "SwissProt", field("SHOWTITLE", "1"), proteins, true},
        {"proteins, length and pI", "SwissProt", field("SHOWLEN", "1") + field("SHOWPI", "1"), proteins, true},
        {"genomes with frames, every switch", "Virus", all, genomes({}), true},
        {"genomes, sequences, warnings 470 and 400 part way", "Virus", field("SHOWSEQUENCE", "1"),
         genomes({{100, kUnknownTaxon[0]}, {120, kOddTable}, {160, kUnknownTaxon[1]}}), true},
        {"genomes, pI, a warning in the first turn", "Virus", field("SHOWPI", "1"),
         genomes({{2, kUnknownTaxon[1]}}), false},
    };
    // The first run that reads the nodes file makes its cache (and says so
    // in the log): made before the runs compared.
    (void)post(field("DB", "Virus") + field("SHOWPI", "1") + field("ACCESSION", "\"N0001\":1") + "--XX--\r\n", true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string body = field("DB", c.db) + c.switches + field("ACCESSION", c.accessions) + "--XX--\r\n";
        const Answer serial = post(body, true);
        const Answer workers = post(body, false);
        EXPECT_EQ(serial.workers, "workers: 1");
        EXPECT_EQ(workers.workers, "workers: " + std::to_string(cpus));
        // Otherwise the comparison below would hold two serial answers.
        EXPECT_EQ(serial.fromWorkers, 0u);
        if (c.workersAnswer) {
            EXPECT_GT(workers.fromWorkers, 0u);
        }
        EXPECT_NE(serial.document.find("<bvsq:protein"), std::string::npos);
        EXPECT_TRUE(serial.document == workers.document) << serial.document.substr(0, 3000) << "\n---\n"
                                                         << workers.document.substr(0, 3000);
        EXPECT_EQ(serial.logs, workers.logs);

    }
}

// A worker that the kernel ends (killed as out of memory, or crashed)
// before its first item: the program notices, answers the rest itself, and
// the document and the logs are those of the program alone. (One ended
// part-way: seqfetch_post_many_test.cpp.)
TEST_P(SeqfetchPostPaths, AWorkerThatDiesLeavesTheRestToTheProgram) {
    const unsigned cpus = ordered_workers::cpusGiven(4, ordered_workers::thisHost());
    if (cpus < 2) GTEST_SKIP() << "one CPU: the workers' path cannot be taken";
    const std::string body = field("DB", "SwissProt") + field("SHOWTITLE", "1") + field("SHOWSEQUENCE", "1") +
                             field("SHOWREFERENCE", "1") + field("ACCESSION", proteinList()) + "--XX--\r\n";
    const Answer serial = post(body, true);
    const Answer whole = post(body, false);
    ASSERT_GT(whole.fromWorkers, 0u);
    for (const int signal : {SIGKILL, SIGSEGV}) {
        SCOPED_TRACE("signal " + std::to_string(signal));
        const Answer answer = post(body, false, std::to_string(signal));
        EXPECT_LT(answer.fromWorkers, whole.fromWorkers);
        EXPECT_TRUE(serial.document == answer.document) << serial.document.substr(0, 3000) << "\n---\n"
                                                        << answer.document.substr(0, 3000);
        EXPECT_EQ(serial.logs, answer.logs);
    }
}

INSTANTIATE_TEST_SUITE_P(FileAndMapped, SeqfetchPostPaths, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Mapped" : "FileReads"; });

}  // namespace
