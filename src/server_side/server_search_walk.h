#pragma once
// The server's searches' part of a walk of the sequence iterator
// (database/search_walk.h): the atomic shared counter, the selection of a
// taxonomy choice from the database's taxonomy index, and the random-sequence
// set-up from its statistics file. One object per iterator: it holds the
// iterator's random-sequence table.
#include <cstdint>
#include <vector>

#include "database/search_walk.h"
#include "server_side/random_sequences.h"

class ServerSearchWalk : public SearchWalk {
public:
    void setUpRandom(const brenvik::ControlFileRecord* record, int32_t count, int jobNumber) override;
    bool selectChoice(const brenvik::ControlFileRecord* record, int32_t count, const TaxonomyChoice& choice,
                      const brenvik::TAXONOMY_RULES* rules, int jobNumber, std::vector<bool>& bits,
                      uint64_t& residues) override;
    int32_t advanceShared(int32_t& counter) override;

    const CRandomSequenceGenerator& generator() const { return generator_; }
    int32_t randomCount() const { return randomCount_; }

private:
    CRandomSequenceGenerator generator_;
    // One random sequence: the database's longest sequence and a zero byte.
    std::vector<char> randomBuffer_;
    int32_t randomCount_ = 0;
};
