// random-reads FILE COUNT BLOCK [SEED]
// Reads COUNT blocks of BLOCK bytes at offsets drawn from a fixed seed (the same for every run
// and every file of the same size) and prints the seconds it took.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

int main(int argc, char* argv[]) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: random-reads FILE COUNT BLOCK [SEED]\n");
        return 64;
    }
    const int count = std::atoi(argv[2]);
    const long block = std::atol(argv[3]);
    const unsigned seed = argc > 4 ? unsigned(std::atol(argv[4])) : 20261213u;
    const int descriptor = ::open(argv[1], O_RDONLY);
    struct stat status {};
    if (descriptor < 0 || ::fstat(descriptor, &status) != 0 || status.st_size < block) {
        std::perror(argv[1]);
        return 1;
    }
    std::mt19937_64 generator(seed);
    std::uniform_int_distribution<long> offsets(0, (status.st_size - block) / block);
    std::vector<char> buffer(static_cast<size_t>(block));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        if (::pread(descriptor, buffer.data(), size_t(block), offsets(generator) * block) !=
            block) {
            std::perror("pread");
            return 1;
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%.6f\n", elapsed.count());
    ::close(descriptor);
    return 0;
}
