// tarvex-module-folders FOLDER: the folders that bar the programs from
// taking their modules from FOLDER (an absolute path, their lib/tarvex), by
// the programs' own rule, judged for programs owned as this one's file is
// (it is installed with them). One folder a line, from "/" down; exit
// status 0 when none bars them, 1 when some do, 2 when the folders cannot
// be walked (the reason on standard error). The package's postinst runs it
// after an installation.
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/safe_folders.h"

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: tarvex-module-folders /absolute/path/of/lib/tarvex\n");
        return 2;
    }
    struct stat self;
    if (::stat("/proc/self/exe", &self) != 0) {
        std::perror("tarvex-module-folders: /proc/self/exe");
        return 2;
    }
    std::vector<std::string> barring;
    if (auto error = brenvik::foldersBarringModules(argv[1], self.st_uid, barring)) {
        std::fprintf(stderr, "tarvex-module-folders: %s: %s\n", argv[1], error->c_str());
        return 2;
    }
    for (const std::string& folder : barring) std::printf("%s\n", folder.c_str());
    return barring.empty() ? 0 : 1;
}
