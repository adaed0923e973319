#pragma once
// What the server's searches add to a walk of the sequence iterator: a
// counter that several threads advance, a taxonomy choice that restricts the
// walk to some sequences, random sequences drawn with the database's residue
// composition. The look-up programs do none of these; the code lives in a
// library of its own (server_side/) that they do not link, and their
// iterators walk without one.
#include <cstdint>
#include <vector>

#include "database/bv_controlfile.h"

namespace brenvik {
class TAXONOMY_RULES;
}
struct TaxonomyChoice;

class SearchWalk {
public:
    virtual ~SearchWalk() = default;

    // Random mode: sets up the random sequences of the record's database.
    virtual void setUpRandom(const brenvik::ControlFileRecord* record, int32_t count, int jobNumber) = 0;
    // The choice's bit per sequence of the record's database (count
    // sequences) and the residues of the chosen ones. False: no selection
    // could be made, and the walk visits every sequence.
    virtual bool selectChoice(const brenvik::ControlFileRecord* record, int32_t count, const TaxonomyChoice& choice,
                              const brenvik::TAXONOMY_RULES* rules, int jobNumber, std::vector<bool>& bits,
                              uint64_t& residues) = 0;
    // Advances a counter that other threads advance too, each index taken
    // once; the new value.
    virtual int32_t advanceShared(int32_t& counter) = 0;
};
