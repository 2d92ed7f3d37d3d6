/*
 * Parses the INI file into a property tree once, at construction; get then reads dotted paths from
 * that tree.
 */
#include "qavclient/QAVSettings.h"

#include <boost/property_tree/ini_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <locale>

namespace velko::qavclient {

const char* const settingsFileName = "./settings.ini";

class QAVSettings::QAVSettingsImpl {
public:
    boost::property_tree::ptree tree;
};

QAVSettings::QAVSettings(const std::string& fileName) {
    // The tree is filled through a non-const local because impl_ points to a const implementation.
    auto impl = std::make_shared<QAVSettingsImpl>();
    boost::property_tree::ini_parser::read_ini(fileName, impl->tree, std::locale());
    impl_ = std::move(impl);
}

std::string QAVSettings::get(const std::string& key) const {
    return impl_->tree.get<std::string>(key);
}

}  // namespace velko::qavclient
