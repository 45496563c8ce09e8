// What a person watching a terminal sees of a program's output: the bytes
// written to it played on a screen, for the progress line's tests.
#ifndef RS_TESTS_TERMINAL_SCREEN_H
#define RS_TESTS_TERMINAL_SCREEN_H

#include <algorithm>
#include <string>
#include <vector>

// What a terminal of the given width shows after the bytes were written to
// it: carriage return, line feed, erase to the end of the line, and printable
// characters that wrap at the right margin. wrapped tells whether any did.
struct Screen {
    std::vector<std::string> rows{1};
    bool wrapped = false;
};

inline Screen play(const std::string& bytes, std::size_t width)
{
    Screen s;
    std::size_t col = 0;
    for (std::size_t i = 0; i < bytes.size(); i++) {
        const char c = bytes[i];
        std::string& row = s.rows.back();
        if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            s.rows.emplace_back();
            col = 0;
        } else if (c == '\033' && bytes.compare(i, 3, "\033[K") == 0) {
            row.resize(std::min(row.size(), col));
            i += 2;
        } else {
            if (col == width) {
                s.wrapped = true;
                s.rows.emplace_back();
                col = 0;
            }
            std::string& r = s.rows.back();
            if (r.size() <= col) {
                r.resize(col + 1, ' ');
            }
            r[col++] = c;
        }
    }
    return s;
}

#endif
