// The factory RAM image: the version-1 program is recognised by its CRC-32 and booted with
// Track 1 and Pattern 1 held. The stand-in image is a synthetic boot program whose CRC is
// forced to the version-1 value with four patched bytes.
#include "cpu/machine.h"
#include "support/machine_programs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

using machinetest::kVersion1Crc;

std::vector<uint8_t> version1Image()
{
    auto image = machinetest::factoryBootProgram();
    machinetest::forceCrc(image, kVersion1Crc);
    return image;
}

std::array<uint8_t, 8192> filled(uint8_t value)
{
    std::array<uint8_t, 8192> a;
    a.fill(value);
    return a;
}

// What Python's zlib makes of the image's CRC-32, as 8 hex digits; empty without Python.
std::string zlibCrc(const std::vector<uint8_t>& image)
{
    const std::string path = std::string(PULVEX_BINARY_DIR) + "/factory_ram_test_image.bin";
    for (char c : path)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '_' || c == '-' || c == '.'))
            return "path";
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), std::streamsize(image.size()));
    }
    const std::string command = "/usr/bin/python3 -c \"import sys, zlib; "
                                "print('%08x' % zlib.crc32(open(sys.argv[1], 'rb').read()))\" " + path;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return {};
    char buffer[64] = {};
    const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
    pclose(pipe);
    std::remove(path.c_str());
    std::string s = got ? buffer : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
        s.pop_back();
    return s;
}

TEST(FactoryRam, ForcedCrcMatchesZlib)
{
    const auto image = version1Image();
    ASSERT_EQ(image.size(), 8192u);
    EXPECT_EQ(machinetest::crc32(image), kVersion1Crc);
    const std::string crc = zlibCrc(image);
    if (crc.empty())
        GTEST_SKIP() << "no /usr/bin/python3";
    EXPECT_EQ(crc, "bfb9682b");

    // The forcing leaves the program itself alone.
    const auto program = machinetest::factoryBootProgram();
    EXPECT_TRUE(std::equal(program.begin(), program.end() - 4, image.begin()));
}

TEST(FactoryRam, BootsTheVersion1ProgramWithTheTwoKeysHeld)
{
    const auto image = version1Image();
    auto ram = filled(0xCC);
    ASSERT_TRUE(do909::factoryRam(image.data(), 8192, ram));

    // The program counted its loops while both keys were down: 6,000,000 states.
    const int loops = ram[0] | ram[1] << 8;
    EXPECT_NEAR(double(loops) * machinetest::kHeldLoopStates, 6000000.0, 1000.0);
    // After the release it wrote its patterns; the rest of the RAM started at zero.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(ram[size_t(0x100 + i)], uint8_t(i ^ 0x5A)) << i;
    for (size_t i = 2; i < 0x100; ++i)
        ASSERT_EQ(ram[i], 0) << i;
    for (size_t i = 0x200; i < ram.size(); ++i)
        ASSERT_EQ(ram[i], 0) << i;

    // The boot is deterministic.
    auto again = filled(0x33);
    ASSERT_TRUE(do909::factoryRam(image.data(), 8192, again));
    EXPECT_EQ(again, ram);
}

TEST(FactoryRam, AnythingElseIsRefusedAndLeavesTheArray)
{
    const auto image = version1Image();
    auto changed = image;
    changed[0x1000] ^= 0x01;
    const std::vector<uint8_t> zeros(8192, 0);
    const std::vector<uint8_t> longer = [&] {
        auto v = image;
        v.push_back(0);
        return v;
    }();
    const struct {
        const char* what;
        const uint8_t* data;
        std::ptrdiff_t size;
    } cases[] = {
        {"null", nullptr, 8192},
        {"one byte changed", changed.data(), 8192},
        {"zeros", zeros.data(), 8192},
        {"8191 bytes", image.data(), 8191},
        {"8193 bytes", longer.data(), 8193},
        {"negative", image.data(), -8192},
    };
    for (const auto& c : cases) {
        auto ram = filled(0xA7);
        EXPECT_FALSE(do909::factoryRam(c.data, c.size, ram)) << c.what;
        EXPECT_EQ(ram, filled(0xA7)) << c.what;
    }
}

}  // namespace
