/*
 * Chooses how the program runs and carries the command-line and GET road as far as the taxonomy
 * commands. runProgram gives runFrontEnd the program name, the tool ID and two roads:
 * runTaxonomyPost, which runs a post_request_tax, and runTaxonomyCommandLine. The command-line
 * road writes the content-type header, builds the argument list, answers a version request, checks
 * the argument count and the command digit, and loads the configuration. It then picks the
 * database with findDatabase and opens a job before it sends command 8 to searchSpeciesName and
 * every other command to runTaxonomyCommand. Both exits of the command-line road go through
 * finishStandardOutput with a status and a report position.
 */
#include "taxfetch/taxfetch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/error_reporter.h"
#include "common/process_reports.h"
#include "common/process_startup.h"
#include "common/text_utils.h"
#include "config/global_options.h"
#include "pal/number_reader.h"
#include "request/cmdline_request.h"
#include "taxfetch/post_request_tax.h"
#include "taxfetch/species_search.h"
#include "taxfetch/taxonomy_commands.h"

namespace taxfetch {

namespace {

constexpr const char* kModule = "taxfetch";
// Report positions of this module. Those marked "new" are this code's
// own (no earlier version reported there); the others are the established ones.
constexpr int kLineOutputFailed = 147;  // new: the answer could not be written
constexpr int kLineConfigSpeciesSearch = 151;  // M403, the species-name search
constexpr int kLineConfigTaxonomy = 174;  // M403, the taxonomy commands
constexpr int kLineNoDatabase = 473;  // M27
constexpr int kLineOutputFailedAtEnd = 186;  // new: the answer could not be written
// Size of the argument array that buildArguments fills; its count comes back in n.
constexpr int kMaxArguments = 100;
// Seconds the configuration load is set to retry before the configuration is loaded.
constexpr int kConfigRetrySeconds = 10;

// The first run of characters without a quote; leading quotes are skipped.
std::string withoutQuotes(const char* text) {
    while (*text == '"' || *text == '\'') ++text;
    // end runs from the first non-quote character to the next quote or the terminator. For
    // example, 'TNU23504' gives TNU23504, and "AB"CD gives AB, because everything after the second
    // quote is dropped.
    const char* end = text;
    while (*end != '\0' && *end != '"' && *end != '\'') ++end;
    return std::string(text, end);
}

}  // namespace

int runTaxonomyPost() {
    // The request is built with its default streams, so it reads standard input and writes
    // standard output.
    post_request_tax request(toolId);
    return request.run();
}

void printTaxonomyUsage(const char* programName) {
    std::printf("Command line parameter for %s must be \n", programName);
    static const char* const lines[] = {
        "   <cmd>\n",
        "   <db> \n",
        "   <accession | tax ID>\n",
        "   --sessionID session\n",
        "\n",
        "where, \n",
        "       cmd is 1 to 9\n",
        "       db is the name of the database 'family' - eg OWL\n",
        "       accession is the accession string - e.g. TNU23504\n",
        "       tax ID is the NCBI taxonomy ID\n",
        "\n",
        "The commands are:\n",
        "\n",
        "Parameters              Returns\n",
        "1 database accession    Space separated list of accession string, \n",
        "                        tax_ID number, and scientific species name. Where\n",
        "                        a database entry represents multiple  accessions,\n",
        "                        this information is repeated for each accession.\n",
        "                        Plain formatted.\n\n",
        "2 database accession    Space separated pair of accession string and \n",
        "                        scientific species name. Where a database entry \n",
        "                        represents multiple  accessions, this information \n",
        "                        is repeated for each accession. Followed by the FASTA\n",
        "                        title line for the accession supplied as an argument. \n",
        "                        Pretty formatted.\n\n",
        "3 database accession    Same as mode 2, plus a list of common species names \n",
        "                        in parentheses.\n\n",
        "4 database accession    Same as mode 3, plus complete taxonomy tree.\n\n",
        "5 database tax_ID       The scientific species name as a string.\n",
        "                        Pretty formatted\n\n",
        "6 database tax_ID       Same as mode 5, plus a list of common species names \n",
        "                        in parentheses.\n\n",
        "7 database tax_ID       Same as mode 6, plus complete taxonomy tree.\n\n",
        "8 database Species_name NCBI Taxonomy ID, plus a list of names with the same \n",
        "                        ID. This option is useful for updating the 'taxonomy'\n",
        "                        files (used by the species list in the form). For this\n",
        "                        command, the program searches the files for all \n",
        "                        databases, and the database parameter is ignored.\n",
        "9 database accession    Shows NA-translation table used for the entry based on\n",
        "                        its taxonomy.\n",
    };
    // The lines are written in array order and flushed at once, so the usage text is out before
    // the caller finishes the output.
    for (const char* line : lines) std::fputs(line, stdout);
    std::fflush(stdout);
}

const brenvik::bv_databaseentry* findDatabase(const std::string& text, brenvik::bv_configfile& config) {
    const brenvik::bv_databaseoptions* databases = config.getDatabases();
    // Databases are searched in configuration order, and null or inactive entries are skipped.
    // Only text.size() characters are compared, so "OW" matches "OWL", and the first such match
    // wins.
    for (int i = 0; i < databases->getNumberOfDatabases(); ++i) {
        const brenvik::bv_databaseentry* entry = databases->getDatabase(i);
        if (entry == nullptr || !entry->isActive()) continue;
        if (compareNoCasePrefix(entry->name.c_str(), text.c_str(), text.size()) == 0) return entry;
    }
    return nullptr;
}

int runTaxonomyCommandLine(bool cgi, int argc, char** argv) {
    cmdline_request request(toolId);
    // The header goes out before anything else, so the usage text, the version line, reports and
    // answers all follow it, in CGI and command-line modes alike.
    std::fputs("Content-type: text/html\n\n", stdout);
    std::fflush(stdout);
    brenvik::initProcess();

    int n = 0;
    const char* args[kMaxArguments] = {};
    request.buildArguments(ownProgramName, cgi, &n, args, argc, argv);
    // With no entry 0 (too many arguments) the usage text names the program.
    const char* programName = n > 0 ? args[0] : ownProgramName;

    // A version request is exactly one argument after the program name; "version" without dashes
    // counts only in CGI mode.
    if (n == 2 && (std::strcmp(args[1], "--version") == 0 || (cgi && std::strcmp(args[1], "version") == 0))) {
        std::printf("%s - Version %s\n", args[0], versionText);
        return finishStandardOutput(stdout, 0, request.getJobNumber(), kLineOutputFailed, kModule);
    }

    std::string sessionId;
    int status = 0;
    bool usage = true;
    // Two shapes are accepted. With six arguments, "--sessionID" must be at position 4 and the
    // session at 5; with four, there is no session, as in "prog 1 OWL TNU23504". Any other count,
    // or six with another flag, prints the usage.
    if (n == 6) {
        if (std::strcmp(args[4], "--sessionID") == 0) {
            sessionId = request.wholeArgument(args, 5);
            usage = false;
        }
    } else if (n == 4) {
        usage = false;
    }
    // args[1] is read only when the shape was accepted, so it exists.
    const char first = usage ? '\0' : args[1][0];
    // Only the first character is checked, so "12" passes here and leadingDigitsValue later turns
    // it into the command number.
    if (!usage && (first == '\0' || std::strchr("123456789", first) == nullptr)) usage = true;

    if (usage) {
        printTaxonomyUsage(programName);
    } else {
        brenvik::bv_configfile& config = *request.getConfig();
        config.setRetrySeconds(kConfigRetrySeconds);
        config.load();
        settleRunIdentityOrEnd(config);
        if (!config.isValid()) {
            // Both positions report the same code; they differ only so that the species search and
            // the other commands can be told apart.
            errorReporter.report(403, toolId, first == '8' ? kLineConfigSpeciesSearch : kLineConfigTaxonomy, kModule,
                                 config.getLastErrorString());
        }
        brenvik::switchStandaloneCluster(*config.getOptions(), *config.getCluster());
        // The database is looked up even for command 8, whose search reads a fixed taxonomy
        // section whatever the database.
        const brenvik::bv_databaseentry* database = findDatabase(args[2], config);
        // Fatal here: the command names no database it can answer for.
        if (database == nullptr) errorReporter.report(27, request.getJobNumber(), kLineNoDatabase, kModule, args[2]);
        request.setDatabase(database);
        brenvik::CJobManager& jobs = *request.getJobManager();
        jobs.newJob(true);
        // The job number is set before dispatch, so the commands' reports and finishStandardOutput
        // carry it.
        request.setJobNumber(jobs.getJobNumber());
        if (first == '8') {
            searchSpeciesName(args[3], config);
        } else {
            const int command = brenvik::leadingDigitsValue(args[1]);
            status = runTaxonomyCommand(command, args[2], withoutQuotes(args[3]), sessionId, request);
        }
    }
    // The version road returns early with status 0. Every other road, usage included, ends here
    // with the status that runTaxonomyCommand gave, or 0.
    closeSocketLibrary(request.getJobNumber());
    return finishStandardOutput(stdout, status, request.getJobNumber(), kLineOutputFailedAtEnd, kModule);
}

int runProgram(int argc, char** argv) {
    // Static constexpr, so the table of roads outlives the call into runFrontEnd.
    static constexpr ProgramRoads roads{ownProgramName, toolId, &runTaxonomyCommandLine, &runTaxonomyPost};
    return runFrontEnd(argc, argv, roads);
}

}  // namespace taxfetch
