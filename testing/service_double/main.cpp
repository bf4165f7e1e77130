// fernwick-service-double: the loopback stand-in for the maker's service, for tests that run
// outside this process (the interface's end-to-end tests). Prints its address on the first line
// of standard output and runs until standard input closes. "--tls" serves HTTPS with a
// certificate authority made for this run, whose PEM follows the address, ending at a blank line.
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "service_double.hpp"

int main(int argc, char** argv) {
    fernwick::testing::ServiceDouble::Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--tls") {
            options.tls = true;
        } else {
            std::fprintf(stderr, "fernwick-service-double: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    fernwick::testing::ServiceDouble service(options);
    std::cout << service.url() << '\n';
    if (options.tls) std::cout << service.authority_pem() << '\n';
    std::cout << std::flush;
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    return 0;
}
