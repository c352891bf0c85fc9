/*
 * Tests the loaders that fill the shared assets struct from files below data/, and the two helpers
 * that judge and read object names. Each fixture test writes small binary files into a fresh
 * folder, runs a loader with its standard output captured, then checks the counts and fields left
 * in assets and sometimes the printed messages. The loaders use relative paths, so the working
 * folder must be switched before a load and restored before the folder is deleted. The name tests
 * at the end need neither folder nor assets.
 */
#include "show/assets.h"

#include "imaging/image.h"
#include "platform/report.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A private folder with a data/ subfolder, made the working folder for the test (each test runs
// in a process of its own).
struct AssetsTest : ::testing::Test {
    std::filesystem::path dir;
    std::filesystem::path previous;
    void SetUp() override {
        // mkdtemp overwrites the six X characters in place, so the pattern must be a writable
        // string; it holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "zk_assets_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        std::filesystem::create_directory(dir / "data");
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir);
        // The meshes are freed before the assignment below overwrites the struct and, with it,
        // their pointers.
        for (Mesh& m : assets.clockObjects) meshFree(m);
        assets = SceneAssets{};
        imageFreeAll();
    }
    void TearDown() override {
        // The process leaves the folder first, so that its working folder is not the one being
        // removed.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(dir);
    }
    // A failed open returns from this helper alone: the calling test records the failure and runs
    // on.
    static void write(const std::string& name, const std::vector<uint8_t>& bytes) {
        FILE* f = std::fopen(name.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // An empty vector may have a null data pointer, so the write is skipped; the open has
        // already created the zero-length file.
        if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    static void putU32(std::vector<uint8_t>& out, uint32_t v) {
        // Low byte first: 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static void putF32(std::vector<uint8_t>& out, float f) {
        uint32_t bits;
        // Copying the bytes gives the bit pattern without converting the value: 1.0f becomes
        // 0x3F800000, stored as 00 00 80 3F.
        std::memcpy(&bits, &f, 4);
        putU32(out, bits);
    }
    static void putName(std::vector<uint8_t>& out, const char* name) {
        // The + 1 takes in the terminating NUL, which marks where the name stops and the floats
        // after it begin.
        out.insert(out.end(), name, name + std::strlen(name) + 1);
    }
    // A one-triangle mesh.
    static void writeTriangle(const std::string& name) {
        // The header gives 3 vertices and 1 face. The next three lines each start with the vertex
        // index, and the last line joins vertices 0, 1 and 2.
        const char* text = "tri 3 1 0 0 0\n0 0 0 0 0 0\n1 1 0 0 1 0\n2 0 1 0 0 1\n0 0 1 2\n";
        write(name, std::vector<uint8_t>(text, text + std::strlen(text)));
    }
    // Each record is 16 bytes, in the order x, z, angle, spin.
    static std::vector<uint8_t> gears(std::initializer_list<GearPlacement> list) {
        std::vector<uint8_t> out;
        for (const GearPlacement& g : list) {
            putF32(out, g.x);
            putF32(out, g.z);
            putF32(out, g.angle);
            putF32(out, g.spin);
        }
        return out;
    }
    static std::string captured(void (*load)()) {
        testing::internal::CaptureStdout();
        load();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(AssetsTest, FirstGearListCountsWholeRecords) {
    // This list has no count field, so the count follows from the file size: 40 bytes are two
    // records of 16 and 8 bytes left over, which gives 2.
    struct Case {
        const char* what;
        size_t bytes;
        uint32_t count;
    } cases[] = {{"40 bytes", 40, 2}, {"empty", 0, 0}, {"exactly three", 48, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data = gears({{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}});
        // Cuts the 48 bytes of three records down to the size of the case.
        data.resize(c.bytes);
        write("data/ig_gears.dat", data);
        // Releases the list of the previous round; the pointer is cleared so that it never refers
        // to freed memory.
        free(assets.gearFieldGears);
        assets.gearFieldGears = nullptr;
        captured(gearFieldAssetsLoad);
        // Stops the test on a wrong count, because the checks below index the second record.
        ASSERT_EQ(assets.gearFieldGearCount, c.count);
        if (c.count >= 2) {
            EXPECT_EQ(assets.gearFieldGears[1].x, 5.0f);
            EXPECT_EQ(assets.gearFieldGears[1].z, 6.0f);
            EXPECT_EQ(assets.gearFieldGears[1].angle, 7.0f);
            EXPECT_EQ(assets.gearFieldGears[1].spin, 8.0f);
        }
    }
}

TEST_F(AssetsTest, SecondGearListHoldsItsCountOrIsRefused) {
    // Here the file starts with a 32-bit count. A count of 3 needs 48 bytes of records but only 32
    // follow, so the whole list is refused and the count stays 0, rather than 2 records being
    // kept.
    struct Case {
        const char* what;
        uint32_t count;
        int records;
        uint32_t expected;
        bool message;
    } cases[] = {
        {"count 0", 0, 0, 0, false},
        {"count 2", 2, 2, 2, false},
        {"count larger than the file", 3, 2, 0, true},
        {"huge count", 0xFFFFFFFFu, 1, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> data;
        putU32(data, c.count);
        const std::vector<uint8_t> body = gears({{1, 2, 0.5f, 28}, {3, 4, 0.25f, -64}});
        // Takes the first c.records records of 16 bytes; the body holds two, so a case may not ask
        // for more.
        data.insert(data.end(), body.begin(), body.begin() + 16 * c.records);
        write("data/ig2_gears.dat", data);
        free(assets.gearFieldTwoGears);
        assets.gearFieldTwoGears = nullptr;
        const std::string out = captured(gearFieldTwoAssetsLoad);
        EXPECT_EQ(assets.gearFieldTwoGearCount, c.expected);
        // Checks both ways: a refused list must be reported under its file name, and a good one
        // must not be.
        EXPECT_EQ(out.find("data/ig2_gears.dat:") != std::string::npos, c.message) << out;
        if (c.expected == 2) {
            // This float lies at byte 32 of the file: 4 for the count, 16 for the first record, 12
            // for x, z and angle.
            EXPECT_EQ(assets.gearFieldTwoGears[1].spin, -64.0f);
        }
    }
}

TEST_F(AssetsTest, MissingListsAreReportedByName) {
    // No file has been written, so data/ is empty. The first loader must name both its gear list
    // and its camera file, which shows that the first missing file does not end the load.
    const std::string one = captured(gearFieldAssetsLoad);
    const std::string two = captured(gearFieldTwoAssetsLoad);
    const std::string clock = captured(clockAssetsLoad);
    EXPECT_NE(one.find("data/ig_gears.dat"), std::string::npos);
    EXPECT_NE(one.find("data/ig_camera.anim"), std::string::npos);
    EXPECT_NE(two.find("data/ig2_gears.dat"), std::string::npos);
    EXPECT_NE(clock.find("data/cf_objects.dat"), std::string::npos);
    EXPECT_EQ(assets.gearFieldGearCount, 0u);
    EXPECT_EQ(assets.gearFieldTwoGearCount, 0u);
    EXPECT_EQ(assets.clockObjectCount, 0);
}

TEST_F(AssetsTest, ClockObjectsTakeTheirPlacesTexturesAndHands) {
    // The order matters: the hands stand at positions 1 and 2, the indices expected below.
    const char* names[] = {"data/clock_back.bof", "data/clock_hand_minute.bof", "data/clock_hand_hour.bof",
                           "data/clock_back.bof.old"};
    std::vector<uint8_t> list;
    for (int i = 0; i < 4; ++i) {
        writeTriangle(names[i]);
        putName(list, names[i]);
        // Every value differs, so a swapped axis or shifted entry shows up: object 2 gets 21, 22
        // and 23. The file stores posZ before posY.
        putF32(list, 10.0f * i + 1); // posX
        putF32(list, 10.0f * i + 2); // posZ
        putF32(list, 10.0f * i + 3); // posY
    }
    write("data/cf_objects.dat", list);
    // The raw pictures have no header, just 32 * 32 pixels of 4 bytes, 4096 in all.
    write("data/solid_black_32x32.raw", std::vector<uint8_t>(32 * 32 * 4, 0));
    write("data/solid_white_32x32.raw", std::vector<uint8_t>(32 * 32 * 4, 255));
    captured(clockAssetsLoad);
    ASSERT_EQ(assets.clockObjectCount, 4);
    EXPECT_EQ(assets.minuteHandIndex, 1);
    EXPECT_EQ(assets.hourHandIndex, 2);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Mesh& m = assets.clockObjects[i];
        EXPECT_EQ(m.vertexCount, 3);
        EXPECT_EQ(m.posX, 10.0f * i + 1);
        EXPECT_EQ(m.posZ, 10.0f * i + 2);
        EXPECT_EQ(m.posY, 10.0f * i + 3);
    }
    // The back alone is white; both hands and a name that only begins like the back's are black.
    const int32_t back = assets.clockObjects[0].imageId;
    // Comparing image ids is enough: the back has one picture and the other three objects share
    // another.
    EXPECT_NE(back, assets.clockObjects[1].imageId);
    EXPECT_EQ(assets.clockObjects[1].imageId, assets.clockObjects[2].imageId);
    EXPECT_EQ(assets.clockObjects[1].imageId, assets.clockObjects[3].imageId);
}

TEST_F(AssetsTest, ObjectListEndsAtACutNameAndWithoutHandsTheIndicesStayZero) {
    writeTriangle("data/mark.bof");
    std::vector<uint8_t> list;
    putName(list, "data/mark.bof");
    for (int i = 0; i < 3; ++i) putF32(list, 5.0f);
    const char* cut = "data/mar";
    list.insert(list.end(), cut, cut + std::strlen(cut)); // no NUL: the file ends inside the name
    write("data/cf_objects.dat", list);
    captured(clockAssetsLoad);
    // The cut entry is not counted, while the complete one before it is kept.
    EXPECT_EQ(assets.clockObjectCount, 1);
    // Zero is also the index of the first object, so it does not by itself tell that a hand was
    // found.
    EXPECT_EQ(assets.minuteHandIndex, 0);
    EXPECT_EQ(assets.hourHandIndex, 0);
    EXPECT_EQ(assets.clockObjects[0].posY, 5.0f);
}

TEST_F(AssetsTest, ObjectNamesOutsideDataAndEntriesBeyondTwelveAreRefused) {
    writeTriangle("data/mark.bof");
    std::vector<uint8_t> list;
    // The names fail in different ways: an absolute path, a climb out of data/ at once or after a
    // subfolder, a start outside it, and no folder at all.
    const char* refused[] = {"/etc/passwd", "data/../secret.bof", "../data/mark.bof", "data/x/../../y.bof",
                             "mark.bof"};
    for (const char* name : refused) {
        putName(list, name);
        // A refused entry still carries its three floats; the reader must consume them to find the
        // next name.
        for (int i = 0; i < 3; ++i) putF32(list, 0.0f);
    }
    for (int i = 0; i < 14; ++i) {
        putName(list, "data/mark.bof");
        for (int k = 0; k < 3; ++k) putF32(list, static_cast<float>(i));
    }
    write("data/cf_objects.dat", list);
    const std::string out = captured(clockAssetsLoad);
    EXPECT_EQ(assets.clockObjectCount, CLOCK_OBJECTS_MAX);
    // Entry i has posX equal to i, so 11 in the last slot shows that refused names took no slot
    // and that entries 12 and 13 were dropped.
    EXPECT_EQ(assets.clockObjects[11].posX, 11.0f);
    for (const char* name : refused) EXPECT_NE(out.find(name), std::string::npos) << name;
    EXPECT_NE(out.find("more than 12 objects"), std::string::npos) << out;
}

TEST(AssetNames, OnlyPathsBelowDataPass) {
    // Two dots are refused only as a whole path component, so data/..hidden.bof passes. The slash
    // belongs to the prefix, which rules out datax/y; control characters and non-ASCII bytes fail
    // too.
    struct Case {
        const char* name;
        bool safe;
    } cases[] = {
        {"data/clock_back.bof", true},
        {"data/sub/dir.bof", true},
        {"data/..hidden.bof", true},
        {"data/../x", false},
        {"data/a/../../x", false},
        {"/data/x", false},
        {"../data/x", false},
        {"datax/y", false},
        {"data/..", false},
        {"", false},
        {"data/\x1b[2J.bof", false},
        {"data/line\nbreak.bof", false},
        {"data/\xc3\xa9.bof", false},
    };
    for (const Case& c : cases) EXPECT_EQ(assetNameIsSafe(c.name), c.safe) << c.name;
}

TEST(AssetNames, ANameWithoutItsEndInReachEndsTheList) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // With its NUL this name takes OBJECT_NAME_MAX + 1 bytes, one more than the buffer below
    // holds.
    std::string longName(OBJECT_NAME_MAX, 'a');
    std::fwrite(longName.data(), 1, longName.size(), f);
    std::fputc(0, f);
    // Besides going back to the start, a reposition is required between writing and reading the
    // same stream.
    std::rewind(f);
    char name[OBJECT_NAME_MAX];
    EXPECT_FALSE(readObjectName(f, name));
    std::fclose(f);
}

} // namespace
