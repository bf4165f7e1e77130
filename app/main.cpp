// The Fernwick desktop application. The window shell arrives with the application shell.
#include <cstdio>

int main() {
    std::fputs("fernwick: the desktop window is not built yet; use fernctl\n", stderr);
    return 1;
}
