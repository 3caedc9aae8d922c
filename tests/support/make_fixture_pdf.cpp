// make-fixture-pdf OUT PAGES [WIDTH HEIGHT]: writes a generated test PDF, for the node tests.
#include <cstdlib>
#include <iostream>

#include "test_support.h"

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::cerr << "usage: make-fixture-pdf OUT PAGES [WIDTH HEIGHT]\n";
        return 2;
    }
    double w = argc == 5 ? std::atof(argv[3]) : 595, h = argc == 5 ? std::atof(argv[4]) : 842;
    zor::testing::write_file(argv[1], zor::testing::make_pdf(std::atoi(argv[2]), w, h));
    return 0;
}
