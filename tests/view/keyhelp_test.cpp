// The help that F1 shows, the README's key and mouse tables and the manual page's KEYS and
// MOUSE sections name the same keys, row for row.
#include "view/keyhelp.h"

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
using Names = std::set<std::string>;  // one row's keys, each alone: "Page Up", "Page Down"

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "Left / Right arrow" and "S or =" as their keys; "arrow" is the README's word only.
Names names(const std::string& keys) {
    Names out;
    std::string rest = keys;
    for (;;) {
        size_t cut = std::string::npos, length = 0;
        for (const char* separator : {" / ", " or "}) {
            const size_t at = rest.find(separator);
            if (at < cut) {
                cut = at;
                length = std::string(separator).size();
            }
        }
        std::string name = rest.substr(0, cut);
        if (name.size() > 6 && name.compare(name.size() - 6, 6, " arrow") == 0)
            name.resize(name.size() - 6);
        out.insert(name);
        if (cut == std::string::npos)
            return out;
        rest = rest.substr(cut + length);
    }
}

// The first cells of the Markdown table under the README's heading.
std::set<Names> readmeRows(const std::string& heading) {
    std::set<Names> rows;
    bool in = false;
    for (const std::string& line : linesOf(fileText(TAMSA_SOURCE_DIR "/README.md"))) {
        if (line.rfind("## ", 0) == 0)
            in = line == "## " + heading;
        if (!in || line.rfind("| ", 0) != 0 || line.rfind("|---", 0) == 0)
            continue;
        const std::string cell = line.substr(2, line.find(" |", 2) - 2);
        if (cell != "Key" && cell != "Mouse")
            rows.insert(names(cell));
    }
    return rows;
}

// The bold tags of the .TP paragraphs in a section of the manual page, as printed: the
// arguments of .B and .BR joined, their quotes gone and "\-" a minus.
std::set<Names> manRows(const std::string& section) {
    std::set<Names> rows;
    bool in = false, tag = false;
    for (const std::string& line : linesOf(fileText(TAMSA_SOURCE_DIR "/dist/tamsa.1.in"))) {
        if (line.rfind(".SH ", 0) == 0)
            in = line == ".SH " + section;
        if (!in)
            continue;
        if (line == ".TP") {
            tag = true;
            continue;
        }
        if (!tag)
            continue;
        tag = false;
        const size_t space = line.find(' ');
        std::string printed;
        bool quoted = false;
        for (size_t i = space + 1; space != std::string::npos && i < line.size(); ++i) {
            if (line[i] == '"')
                quoted = !quoted;
            else if (line.compare(i, 2, "\\-") == 0)
                printed += '-', ++i;
            else if (line[i] != ' ' || quoted)
                printed += line[i];
        }
        rows.insert(names(printed));
    }
    return rows;
}

std::set<Names> helpRows(const std::vector<KeyHelp::Row>& table) {
    std::set<Names> rows;
    for (const KeyHelp::Row& row : table)
        rows.insert(names(row.keys));
    return rows;
}

std::string shown(const std::set<Names>& rows) {
    std::string out;
    for (const Names& row : rows) {
        for (const std::string& name : row)
            out += name + ",";
        out += "  ";
    }
    return out;
}
}  // namespace

TEST(KeyHelp, TheHelpTheReadmeAndTheManualPageNameTheSameKeys) {
    struct Case {
        const char* name;
        std::set<Names> help, readme, manual;
    };
    const Case cases[] = {
        {"keys", helpRows(KeyHelp::keyRows()), readmeRows("Keys"), manRows("KEYS")},
        {"mouse", helpRows(KeyHelp::mouseRows()), readmeRows("Mouse"), manRows("MOUSE")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.readme.empty());
        EXPECT_EQ(shown(c.help), shown(c.readme));
        EXPECT_EQ(shown(c.help), shown(c.manual));
    }
    // The keys that the help itself is about, among them.
    for (const char* key : {"F1", "?", "G", "B", "H", "F5", "Esc"})
        EXPECT_TRUE(helpRows(KeyHelp::keyRows()).count(names(key)) ||
                    shown(helpRows(KeyHelp::keyRows())).find(std::string(key) + ",") !=
                        std::string::npos)
            << key;
}
