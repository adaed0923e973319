#include "seqfetch/bv_picalc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/error_reporter.h"
#include "support/temp_dir.h"
#include "support/reporter_switches.h"

namespace {

struct PiCase {
    const char* sequence;
    int length;
    double expected;
    const char* printed;
};

// Exact bisection results: the tolerance on the charge stops the search early.
const PiCase piCases[] = {
    {"G", -1, 5.6875, "5.69"},
    {"KKKK", -1, 10.47265625, "10.47"},
    {"DDDD", -1, 3.5205078125, "3.52"},
    {"ACDEFGHIKLMNPQRSTVWY", -1, 6.78125, "6.78"},
    // lower case counts nothing and leaves both terminal pK values at 0
    {"g", -1, 0.0068359375, "0.01"},
    // the length bounds the read: only "G" counts, whatever follows
    {"GKKKK", 1, 5.6875, "5.69"},
    {"KKKKDDDD", 4, 10.47265625, "10.47"},
};

TEST(IsoelectricPoint, KnownSequencesGiveTheirBisectionValues) {
    for (const PiCase& c : piCases) {
        SCOPED_TRACE(c.sequence);
        const double pi = calcIsoelectricPoint(c.sequence, 7, c.length);
        EXPECT_DOUBLE_EQ(pi, c.expected);
        char text[32];
        std::snprintf(text, sizeof text, "%.2lf", pi);
        EXPECT_STREQ(text, c.printed);
    }
}

// The bisection as written down, each power of ten from pow.
double referenceIsoelectricPoint(const std::string& sequence) {
    const char* letters = "ACDEFGHIKLMNPQRSTVWY";
    const double nTerminal[20] = {7.59, 7.5, 7.5, 7.7, 7.5, 7.5, 7.5, 7.5, 7.5, 7.5,
                                  7.0,  7.5, 8.36, 7.5, 7.5, 6.93, 6.82, 7.44, 7.5, 7.5};
    const double cTerminal[20] = {3.55, 3.55, 4.55, 4.75, 3.55, 3.55, 3.55, 3.55, 3.55, 3.55,
                                  3.55, 3.55, 3.55, 3.55, 3.55, 3.55, 3.55, 3.55, 3.55, 3.55};
    auto pk = [&](char c, const double* column) {
        const char* at = std::strchr(letters, c);
        return c != '\0' && at != nullptr ? column[at - letters] : 0.0;
    };
    double counts[256] = {};
    for (const char c : sequence) counts[static_cast<unsigned char>(c)] += 1.0;
    auto count = [&](char c) { return counts[static_cast<unsigned char>(c)]; };
    const double nTermPk = sequence.empty() ? 0.0 : pk(sequence.front(), nTerminal);
    const double cTermPk = sequence.empty() ? 0.0 : pk(sequence.back(), cTerminal);
    auto negative = [](double n, double pH, double pK) { return n / (std::pow(10.0, pK - pH) + 1.0); };
    auto positive = [](double n, double pH, double pK) { return n / (std::pow(10.0, pH - pK) + 1.0); };
    double low = 0.0, high = 14.0;
    for (int i = 0; i < 1000; ++i) {
        const double pH = (high - low) * 0.5 + low;
        double charge = 0.0;
        charge -= negative(count('D'), pH, 4.05);
        charge -= negative(count('E'), pH, 4.45);
        charge -= negative(count('C'), pH, 9.0);
        charge -= negative(count('Y'), pH, 10.0);
        charge -= negative(1.0, pH, cTermPk);
        charge += positive(count('H'), pH, 5.98);
        charge += positive(count('K'), pH, 10.0);
        charge += positive(count('R'), pH, 12.0);
        charge += positive(1.0, pH, nTermPk);
        if (std::fabs(charge) < 0.01) return pH;
        (charge > 0.0 ? low : high) = pH;
    }
    return 0.0;
}

// Many proteins in one process, as a request of many entries computes
// them, long enough for every remembered power to be used again and
// replaced: each result is the bisection's to the bit.
TEST(IsoelectricPoint, ManyProteinsGiveTheBisectionsValuesToTheBit) {
    std::mt19937 random(47);
    const std::string letters = "ACDEFGHIKLMNPQRSTVWYDEHKRCYXBg";
    int differing = 0;
    for (int protein = 0; protein < 30000; ++protein) {
        // Now and then one long enough for any counter to fill, or made of
        // long runs of two charged residues.
        std::string sequence(protein % 100 == 0 ? 4000 + random() % 20000 : 1 + random() % 600, 'A');
        for (char& c : sequence) c = letters[random() % letters.size()];
        if (protein % 500 == 0)
            sequence = std::string(4000 + random() % 8000, "DECYHKR"[random() % 7]) +
                       std::string(4000 + random() % 8000, "DECYHKR"[random() % 7]);
        const double pi = calcIsoelectricPoint(sequence.c_str(), 7, static_cast<int>(sequence.size()));
        const double expected = referenceIsoelectricPoint(sequence);
        if (pi != expected && ++differing <= 5) ADD_FAILURE() << sequence << ": " << pi << " against " << expected;
    }
    EXPECT_EQ(differing, 0);
}

// The powers of the bisection's first steps made at once (as before the
// workers of a long answer fork) give the same values to the bit, in a
// process that made none before and in one that made some.
TEST(IsoelectricPoint, PowersMadeAheadGiveTheSameValues) {
    auto differences = [](int proteins, unsigned seed) {
        std::mt19937 random(seed);
        const std::string letters = "ACDEFGHIKLMNPQRSTVWYDEHKRCYXBg";
        int differing = 0;
        for (int protein = 0; protein < proteins; ++protein) {
            std::string sequence(1 + random() % 400, 'A');
            for (char& c : sequence) c = letters[random() % letters.size()];
            if (calcIsoelectricPoint(sequence.c_str(), 7, static_cast<int>(sequence.size())) !=
                referenceIsoelectricPoint(sequence))
                ++differing;
        }
        return differing;
    };
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prepareIsoelectricPoints();
        ::_exit(differences(3000, 3) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "values differ after making the powers first";
    EXPECT_EQ(differences(300, 5), 0);
    prepareIsoelectricPoints();
    EXPECT_EQ(differences(3000, 7), 0);
}

TEST(IsoelectricPoint, UnchargedLettersAtTheEndsUseTerminalPkZero) {
    // B, J, O, U, X, Z carry no charge; at an end they give pK 0, like lower case.
    EXPECT_DOUBLE_EQ(calcIsoelectricPoint("X", -1, -1), calcIsoelectricPoint("g", -1, -1));
    EXPECT_DOUBLE_EQ(calcIsoelectricPoint("BGZ", -1, -1), calcIsoelectricPoint("bGz", -1, -1));
    // counted in the middle they change nothing
    EXPECT_DOUBLE_EQ(calcIsoelectricPoint("GXBJOUZG", -1, -1), calcIsoelectricPoint("GG", -1, -1));
}

TEST(IsoelectricPoint, EmptySequenceAndNullGiveANumber) {
    const double empty = calcIsoelectricPoint("", -1, -1);
    EXPECT_GT(empty, 0.0);
    EXPECT_DOUBLE_EQ(calcIsoelectricPoint(nullptr, -1, -1), empty);
    EXPECT_DOUBLE_EQ(calcIsoelectricPoint("KKKK", -1, 0), empty);
}

TEST(IsoelectricPoint, NonConvergenceGivesZeroAndIsReported) {
    tarvex_test::ReporterSwitches saved;
    errorReporter.toErrorLog = errorReporter.toPage = errorReporter.toMail = false;
    errorReporter.toMonitorLog = errorReporter.toIpcLog = false;
    const std::string arginines(200, 'R');
    const double pi = calcIsoelectricPoint(arginines.c_str(), 12, -1);
    EXPECT_DOUBLE_EQ(pi, 0.0);
    char text[32];
    std::snprintf(text, sizeof text, "%.2lf", pi);
    EXPECT_STREQ(text, "0.00");
    EXPECT_EQ(errorReporter.getLastNumber(), 345);
    EXPECT_EQ(errorReporter.getLastJob(), 12);
    EXPECT_FALSE(errorReporter.isFatalSeen());
}

// Biopython's net charge at our pI must be within the tolerance: the pK set
// is the same, the solver is not, so the values themselves may differ.
TEST(IsoelectricPoint, NetChargeAtResultAgreesWithBiopython) {
    const char* python = "/usr/bin/python3";
    if (access(python, X_OK) != 0 ||
        std::system("/usr/bin/python3 -c 'import Bio.SeqUtils.IsoelectricPoint' >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "Biopython is not installed";

    tarvex_test::TempDir dir("pi");
    std::mt19937 random(20240611);
    const std::string letters = "ACDEFGHIKLMNPQRSTVWY";
    std::ostringstream input;
    std::vector<std::string> sequences;
    for (int i = 0; i < 300; ++i) {
        std::string s(1 + random() % 400, 'A');
        for (char& c : s) c = letters[random() % letters.size()];
        const double pi = calcIsoelectricPoint(s.c_str(), -1, -1);
        if (pi == 0.0) continue;  // no convergence: nothing to compare
        char value[64];
        std::snprintf(value, sizeof value, "%.17g", pi);
        input << s << ' ' << value << '\n';
        sequences.push_back(s);
    }
    tarvex_test::writeFile(dir.file("in.txt"), input.str());
    tarvex_test::writeFile(dir.file("charge.py"),
                           "import sys\n"
                           "from Bio.SeqUtils.IsoelectricPoint import IsoelectricPoint\n"
                           "for line in open(sys.argv[1]):\n"
                           "    seq, ph = line.split()\n"
                           "    print(IsoelectricPoint(seq).charge_at_pH(float(ph)))\n");
    const std::string command = std::string(python) + " " + dir.file("charge.py") + " " + dir.file("in.txt") +
                                " > " + dir.file("out.txt");
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::istringstream output(tarvex_test::readFile(dir.file("out.txt")));
    size_t checked = 0;
    double charge = 0;
    while (output >> charge) {
        ASSERT_LT(checked, sequences.size());
        EXPECT_LT(std::fabs(charge), 0.01) << sequences[checked];
        ++checked;
    }
    EXPECT_EQ(checked, sequences.size());
    EXPECT_GT(checked, 250u);
}

}  // namespace
