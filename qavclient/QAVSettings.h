#pragma once

#include <memory>
#include <string>

namespace velko::qavclient {

// The settings file of the issuance client, relative to the working directory.
// It is read anew for every request, so an edited file takes effect at once.
extern const char* const settingsFileName;

// Read-only view of an INI file. Keys are dotted: "Section.key".
class QAVSettings {
public:
    // Throws boost::property_tree::ini_parser_error when the file is missing
    // or is not valid INI.
    explicit QAVSettings(const std::string& fileName);

    // Throws boost::property_tree::ptree_bad_path when the key is absent.
    std::string get(const std::string& key) const;

private:
    class QAVSettingsImpl;
    std::shared_ptr<const QAVSettingsImpl> impl_;
};

}  // namespace velko::qavclient
