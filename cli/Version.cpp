/*
 * Builds the --version text. It loads the media libraries through a conversion object. Then, for
 * each of seven library names, it lists the file the dynamic linker mapped, found by walking the
 * loaded objects with dl_iterate_phdr. Links are resolved so that the file name carries the full
 * version.
 */
#include "Version.h"

#include <link.h>

#include <filesystem>
#include <set>
#include <string_view>

#include "FileConversion.h"

namespace {

constexpr std::string_view LibraryNames[] = {"libavutil", "libavcodec", "libavformat", "libavfilter",
                                             "libavdevice", "libswscale", "libswresample"};

// The file names of the media libraries mapped into this process, as their
// links resolve: "libavcodec.so.59.37.100".
std::set<std::string> MappedLibraries()
{
    std::set<std::string> files;
    dl_iterate_phdr(
        [](dl_phdr_info* AInfo, std::size_t, void* AFiles) {
            std::error_code error;
            // Objects whose names cannot be resolved set error and are skipped.
            const std::filesystem::path path =
                AInfo->dlpi_name ? std::filesystem::canonical(AInfo->dlpi_name, error) : std::filesystem::path();
            if (!error && !path.empty())
                static_cast<std::set<std::string>*>(AFiles)->insert(path.filename().string());
            // Returning 0 continues the walk over every loaded object.
            return 0;
        },
        &files);
    return files;
}

// "libavcodec 59.37.100" from "libavcodec.so.59.37.100"; the file name when
// it carries no version.
std::string LibraryLine(std::string_view ALibrary, const std::set<std::string>& AFiles)
{
    // libavcodec.so.59.37.100 gives "libavcodec 59.37.100"; when several files match, the first in
    // sorted order is used.
    const std::string prefix = std::string(ALibrary) + ".so.";
    for (const std::string& file : AFiles)
        if (file.starts_with(prefix))
            return "  " + std::string(ALibrary) + " " + file.substr(prefix.size()) + "\n";
    // Otherwise a file starting with the name and a dot is shown whole; failing both, the library
    // is reported as not loaded.
    for (const std::string& file : AFiles)
        if (file.starts_with(std::string(ALibrary) + "."))
            return "  " + file + "\n";
    return "  " + std::string(ALibrary) + " not loaded\n";
}

} // namespace

bool VersionText(std::string& AText)
{
    AText = "reelsmith-cli " REELSMITH_VERSION "\n";
    TFileConversion conversion;
    std::string error;
    // Loading comes first; otherwise no library would be mapped to list.
    if (!conversion.LoadLibraries(error)) {
        AText += "The FFmpeg libraries cannot be loaded: " + error + "\n";
        return false;
    }
    AText += "FFmpeg libraries in use:\n";
    const std::set<std::string> files = MappedLibraries();
    for (const std::string_view library : LibraryNames)
        AText += LibraryLine(library, files);
    return true;
}
