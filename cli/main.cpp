// fernctl: the console tool that checks decks and prints the schema, guide and library path.
#include <cstdio>

int main() {
    std::fputs("fernctl: no subcommands are built yet\n", stderr);
    return 2;
}
