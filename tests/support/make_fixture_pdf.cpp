// make-fixture-pdf OUT PAGES [WIDTH HEIGHT]: writes a generated test PDF, for the node tests.
// make-fixture-pdf --book OUT PAGES: a book of body text (make_text_book), what traced copies need.
// make-fixture-pdf --prose OUT PAGES: a book of prose laid out page by page (make_prose_book), whose
// pages can be told apart by where their lines lie, as pictures of them are.
#include <cstdlib>
#include <iostream>
#include <string_view>

#include "test_support.h"

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--book") {
        zor::testing::write_file(argv[2], zor::testing::make_text_book(std::atoi(argv[3])));
        return 0;
    }
    if (argc == 4 && std::string_view(argv[1]) == "--prose") {
        zor::testing::write_file(argv[2], zor::testing::make_prose_book(std::atoi(argv[3])));
        return 0;
    }
    if (argc != 3 && argc != 5) {
        std::cerr << "usage: make-fixture-pdf OUT PAGES [WIDTH HEIGHT] | --book OUT PAGES | --prose OUT PAGES\n";
        return 2;
    }
    double w = argc == 5 ? std::atof(argv[3]) : 595, h = argc == 5 ? std::atof(argv[4]) : 842;
    zor::testing::write_file(argv[1], zor::testing::make_pdf(std::atoi(argv[2]), w, h));
    return 0;
}
