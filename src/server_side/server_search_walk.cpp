/*
 * Implements the server's SearchWalk hooks. setUpRandom rebuilds the random-sequence table and
 * buffer, selectChoice hands the choice to a CTaxonomyIndexFile on the database's taxonomy-ID
 * file, and advanceShared steps a shared counter atomically.
 */
#include "server_side/server_search_walk.h"

#include <algorithm>
#include <atomic>

#include "database/database_files.h"
#include "database/taxonomy_rules.h"
#include "server_side/taxonomy_index.h"

void ServerSearchWalk::setUpRandom(const brenvik::ControlFileRecord* record, int32_t count, int jobNumber) {
    generator_.reset();
    generator_.init(record, jobNumber);
    randomCount_ = count;
    const int32_t longest =
        record != nullptr ? std::max(0, brenvik::databaseValue(*record, brenvik::kDbLongestSequence)) : 0;
    // A negative or absent longest length gives a one-byte buffer.
    randomBuffer_.assign(static_cast<size_t>(longest) + 1, 0);
}

bool ServerSearchWalk::selectChoice(const brenvik::ControlFileRecord* record, int32_t count,
                                    const TaxonomyChoice& choice, const brenvik::TAXONOMY_RULES* rules,
                                    int jobNumber, std::vector<bool>& bits, uint64_t& residues) {
    CTaxonomyIndexFile index(brenvik::getDatabaseFileName(brenvik::DB_FILE_TAXIDS, record), count, 0, jobNumber,
                             rules != nullptr ? &rules->section : nullptr);
    if (!index.getBoolVectors(choice, bits)) return false;
    residues = index.getNumResidues();
    return true;
}

// fetch_add returns the old value, so the new one is returned: a counter at 4 becomes 5 and 5
// comes back. Concurrent callers each get a different value.
int32_t ServerSearchWalk::advanceShared(int32_t& counter) { return std::atomic_ref<int32_t>(counter).fetch_add(1) + 1; }
