#include "database/taxonomy_line_reader.h"
#include "common/system_calls.h"
#include "pal/system_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

TaxonomyLineReader::TaxonomyLineReader(std::FILE* stream, LineEnds ends, size_t maxLine)
    : stream_(stream), ends_(ends), maxLine_(maxLine) {
    struct stat st;
    if (stream_ != nullptr && systemCalls().fstat(fileno(stream_), &st) == 0 && S_ISREG(st.st_mode))
        limit_ = static_cast<size_t>(st.st_size);
    // No more than the file holds: a small file (a gencode file of a few
    // KiB) costs no zeroed mebibyte.
    buffer_.resize(std::clamp<size_t>(limit_, 4096, size_t{1} << 20));
}

bool TaxonomyLineReader::fill() {
    if (eof_ || stream_ == nullptr) return false;
    len_ = limit_ > bytesRead_ ? std::fread(buffer_.data(), 1, std::min(buffer_.size(), limit_ - bytesRead_), stream_) : 0;
    pos_ = 0;
    bytesRead_ += len_;
    // A read that failed (an I/O error) ends the reading as zeros do: what
    // came before is used, the lines after it are not there.
    if (std::ferror(stream_) && readError_ == 0) {
        readError_ = errno != 0 ? errno : EIO;
        notText_ = eof_ = true;
    }
    if (len_ == 0) {
        eof_ = true;
        return false;
    }
    return true;
}

namespace {

// Two NUL bytes in a row in [p, p + n), or across from a piece that ended
// with one (afterNul).
bool zerosIn(const char* p, size_t n, bool afterNul) {
    if (n == 0) return false;
    if (afterNul && p[0] == '\0') return true;
    for (const char* end = p + n;;) {
        const char* hit = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
        if (hit == nullptr || hit + 1 >= end) return false;
        if (hit[1] == '\0') return true;
        p = hit + 1;
    }
}

}  // namespace

bool TaxonomyLineReader::next(std::string& line) {
    for (;;) {
        line.clear();
        bool tooLong = false;
        bool sawAny = false;
        bool ended = false;
        bool afterNul = false;
        while (!ended) {
            if (pos_ >= len_ && !fill()) break;
            if (!sawAny && buffer_[pos_] == '\0') {
                notText_ = eof_ = true;
                len_ = pos_;
                return false;
            }
            sawAny = true;
            const char* start = buffer_.data() + pos_;
            const size_t avail = len_ - pos_;
            size_t n = 0;
            if (ends_ == LineEnds::LfDropCr) {
                const void* hit = std::memchr(start, '\n', avail);
                n = hit ? static_cast<size_t>(static_cast<const char*>(hit) - start) : avail;
                // Zeros in a row inside a line: a file cut there and zeroed
                // or lengthened, which is where a line starting with a NUL
                // would be if NUL ended lines. Not read on.
                if (zerosIn(start, n, afterNul)) {
                    notText_ = eof_ = true;
                    len_ = pos_;
                    return false;
                }
                afterNul = n > 0 && start[n - 1] == '\0';
            } else {
                // The first of LF, CR and NUL: three vectorised scans, each
                // bounded by the end found so far.
                n = avail;
                for (const char end : {'\n', '\r', '\0'}) {
                    const void* hit = std::memchr(start, end, n);
                    if (hit) n = static_cast<size_t>(static_cast<const char*>(hit) - start);
                }
            }
            if (!tooLong) {
                if (n > maxLine_ - line.size()) {
                    tooLong = true;
                    std::string().swap(line);
                } else {
                    line.append(start, n);
                }
            }
            pos_ += n;
            if (pos_ < len_) {
                ++pos_;  // step over the line end
                ended = true;
            }
        }
        if (!sawAny) return false;
        // A line that a failed read cut is not the file's line.
        if (!ended && readError_ != 0) return false;
        ++lineNumber_;
        if (tooLong) {
            ++skipped_;
            continue;
        }
        if (ends_ == LineEnds::LfDropCr && !line.empty() && line.back() == '\r') line.pop_back();
        return true;
    }
}

std::string TaxonomyLineReader::notTextPlace() const {
    const std::string line = std::to_string(lineNumber_ + 1);
    if (readError_ != 0) return "read error at line " + line + ": " + getSystemErrorText(static_cast<uint32_t>(readError_));
    return "NUL byte at line " + line;
}
