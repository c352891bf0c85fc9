// The list of every generated data file and the writer that puts them on disk.
#include "lib/gendata.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

namespace {

std::vector<uint8_t> rawBytes(const GenPicture& picture) {
    return picture.rgba;
}

// The pixel bytes are written without a header, so the size is recorded in the name: stem "mask"
// at 320x200 would give "data/mask_320x200.raw". A path over 127 characters would be cut short by
// the buffer.
std::string rawName(const char* stem, const GenPicture& picture) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "data/%s_%dx%d.raw", stem, picture.width, picture.height);
    return buffer;
}

void addPicture(std::vector<GenFile>* files, const char* stem, const GenPicture& picture) {
    files->push_back({rawName(stem, picture), rawBytes(picture)});
}

} // namespace

std::vector<GenFile> genAllFiles() {
    std::vector<GenFile> files;
    // Meshes. The music box, the spiral, the gear fields and the clock are seen through the
    // look-at camera; the grid, the orbit and the machine through the positioned camera.
    files.push_back({"data/kgear_01.bof", genBofText(gearMesh(gearKDesign()), GenView::LookAt)});
    files.push_back({"data/tines.bof", genBofText(genTinesMesh(), GenView::LookAt)});
    files.push_back({"data/musicboxcyl.bof", genBofText(genMusicBoxCylinderMesh(), GenView::LookAt)});
    // The view decides the winding: genBofText swaps the second and third corner of each face for
    // LookAt and keeps the order for Positioned. A mesh listed with the wrong view would have its
    // faces turned over.
    files.push_back({"data/gear.bof", genBofText(gearMesh(gearGridDesign()), GenView::Positioned)});
    files.push_back({"data/cogsshaft.bof", genBofText(genCogShaftMesh(), GenView::Positioned)});
    files.push_back({"data/spikeshaft.bof", genBofText(genSpikeShaftMesh(), GenView::Positioned)});
    files.push_back({"data/ig_gear28.bof", genBofText(gearMesh(gearField28Design()), GenView::LookAt)});
    files.push_back({"data/ig2_gear64.bof", genBofText(gearMesh(gearField64Design()), GenView::LookAt)});
    // Built once and kept, because both the mesh files and the object list below are made from the
    // same objects.
    const std::vector<GenClockObject> clock = genClockObjects();
    for (const GenClockObject& object : clock) {
        files.push_back({object.name, genBofText(object.mesh, GenView::LookAt)});
    }
    files.push_back({"data/cf_objects.dat", genObjectList(clock)});

    // Textures and pictures.
    addPicture(&files, "shiny", genShinyTexture());
    addPicture(&files, "metal", genMetalTexture());
    addPicture(&files, "gold", genGoldTexture());
    addPicture(&files, "solid_white", genSolidTexture(255, 255, 255));
    addPicture(&files, "solid_black", genSolidTexture(0, 0, 0));
    addPicture(&files, "cool", genCoolTexture());
    addPicture(&files, "tunnel", genTunnelTexture());
    addPicture(&files, "mask", genMaskPicture());
    addPicture(&files, "intro_zkvsquorb", genIntroPicture());
    addPicture(&files, "title2", genTitleTwoPicture());
    addPicture(&files, "greets", genGreetsPicture());
    addPicture(&files, "warp", genWarpPicture());

    // Text art.
    const char* layers[] = {"data/panamericaANSI.txt", "data/fuck.txt", "data/yeah.txt"};
    // The bound must match the layers array. genArtLayer draws the last layer for any index other
    // than 0 or 1, so it would not reject a larger one.
    for (int32_t i = 0; i < 3; ++i) {
        files.push_back({layers[i], genArtLayer(i)});
    }
    // File names count from 0 while the page shows its number from 1: credits-0.txt reads "1/5".
    // The total is fixed text in genCreditsPage, so a new page needs a change there too.
    for (int32_t i = 0; i < 5; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "data/credits-%d.txt", i);
        files.push_back({name, genCreditsPage(i)});
    }

    // Camera paths and gear lists.
    files.push_back({"data/cf_camera.anim", genAnimBytes(genClockPath())});
    files.push_back({"data/ig_camera.anim", genAnimBytes(genFieldOnePath())});
    files.push_back({"data/ig2_camera.anim", genAnimBytes(genFieldTwoPath())});
    files.push_back({"data/ig_gears.dat", genGearListOne(gearFieldOneLayout())});
    files.push_back({"data/ig2_gears.dat", genGearListTwo(gearFieldTwoLayout())});
    return files;
}

// Stops at the first failure and leaves the files already written in place; `error` is set only
// when the result is false.
bool genWriteAll(const char* rootDir, std::string* error) {
    const std::string dataDir = std::string(rootDir) + "/data";
    // The root comes first because mkdir makes a single level, so the parent of rootDir must
    // already exist.
    for (const std::string& dir : {std::string(rootDir), dataDir}) {
        // An existing directory is accepted, which lets the generator run again over its earlier
        // output.
        if (mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = dir + ": " + std::strerror(errno);
            return false;
        }
    }
    for (const GenFile& file : genAllFiles()) {
        const std::string path = std::string(rootDir) + "/" + file.name;
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) {
            *error = path + ": " + std::strerror(errno);
            return false;
        }
        const size_t written = std::fwrite(file.bytes.data(), 1, file.bytes.size(), out);
        // Closing flushes buffered data, so a full disk may show up only here. It runs before the
        // size check so that the handle is released on failure too.
        const bool closed = std::fclose(out) == 0;
        if (written != file.bytes.size() || !closed) {
            *error = path + ": write failed";
            return false;
        }
    }
    return true;
}
