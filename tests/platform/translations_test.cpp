// Consistency of the language sources in lang/: every language has the ids
// of English, every text takes the arguments its callers pass, and the
// built libraries hold exactly the texts of their sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/output/output.h"
#include "platform/formats/pe/pe_string_table.h"
#include "tests/support/testing.h"

namespace zelfw {
namespace {

namespace fs = std::filesystem;
using testing::BinDir;
using testing::SourceDir;

// Every text id the program looks up, with the printf conversions of the
// arguments its callers pass, and a call with such arguments.
struct TextSignature {
  // Looked up in the parsed .rc sources by this id. Rows need no order, and the table is indeed
  // not sorted throughout.
  uint32_t id;
  // Written as Conversions returns them: length modifier and type without the percent sign, in the
  // order of the arguments. A text taking a string and a 64-bit number has {"ls", "llu"}.
  // EnglishHoldsEveryProgramTextWithItsArguments compares this list with en.rc, so it has to
  // change together with the text there.
  std::vector<std::string> conversions;
  // A plain function pointer, which a lambda converts to as long as it captures nothing. The
  // sample arguments must therefore be built inside the lambda. Their number, order and types have
  // to agree with conversions: the list is compared with the source text, while this call shows
  // that FormatText accepts such arguments.
  std::string (*format)(const std::string& text);
};
// Goes through FormatText although nothing is inserted, because EveryTextFormatsWithItsArguments
// looks for a leftover "%%" in the results of these rows too.
std::string NoArguments(const std::string& text) { return FormatText(text); }
// A new text needs a row here and an entry in en.rc, since the tests compare the two in both
// directions. The other languages need the id as well, unless kOmittedOnPurpose lists it for them.
// The conversions state what the callers pass, so they change when a call changes, not to make a
// differing translation pass.
const TextSignature kProgramTexts[] = {
    {10000, {}, NoArguments}, {10001, {}, NoArguments}, {10002, {}, NoArguments},
    {10003, {}, NoArguments}, {10004, {}, NoArguments}, {10005, {}, NoArguments},
    {10006, {}, NoArguments}, {10007, {}, NoArguments}, {10008, {}, NoArguments},
    {10009, {}, NoArguments}, {10010, {}, NoArguments}, {10011, {}, NoArguments},
    {10012, {}, NoArguments}, {10013, {}, NoArguments}, {10014, {}, NoArguments},
    {10100, {}, NoArguments}, {10101, {}, NoArguments}, {10102, {}, NoArguments},
    {10103, {}, NoArguments}, {10104, {}, NoArguments},
    {10105, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/opt/zel/zelFWUpd.xml")); }},
    {10106, {"x"}, [](const std::string& t) { return FormatText(t, uint32_t{0x80004005}); }},
    {10107, {}, NoArguments},
    {10110, {}, NoArguments},
    {10111, {"u"}, [](const std::string& t) { return FormatText(t, uint32_t{5}); }},
    {10112, {}, NoArguments}, {10113, {}, NoArguments}, {10114, {}, NoArguments},
    {10115, {}, NoArguments}, {10116, {}, NoArguments},
    {10117, {"u", "ls", "ls"},
     [](const std::string& t) {
       // The "%d" in the path is argument data, not a conversion. Names like this occur in many
       // rows, so that FormatText meets percent signs inside inserted strings. The exact result
       // for such a name is checked at the end of EveryTextFormatsWithItsArguments.
       return FormatText(t, size_t{3}, std::string("\\HDD\\MAPS\\a%d.idx"), std::string("Disk full."));
     }},
    {10118, {}, NoArguments}, {10119, {}, NoArguments},
    {10120, {"d"}, [](const std::string& t) { return FormatText(t, 3); }},
    {10121, {"d", "u"}, [](const std::string& t) { return FormatText(t, 0, uint32_t{1}); }},
    {10122, {"llu"}, [](const std::string& t) { return FormatText(t, uint64_t{40} << 30); }},
    {10123, {"llu"}, [](const std::string& t) { return FormatText(t, uint64_t{1048576}); }},
    {10124, {"u", "llu"}, [](const std::string& t) { return FormatText(t, uint32_t{42}, uint64_t{1} << 33); }},
    {10129, {"ls", "llu", "llu", "llu"},
     [](const std::string& t) {
       // The string comes first and three 64-bit numbers follow, matching ls, llu, llu, llu. 5 <<
       // 32 is 21474836480, which does not fit in 32 bits, so the sample really needs the llu
       // conversion.
       return FormatText(t, std::string("\\HDD\\APP\\a%d.bin"), uint64_t{1}, uint64_t{2}, uint64_t{5} << 32);
     }},
    // copies read back on the unit
    {10660, {"ls", "llu", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("/pkg/a%d.bin"), uint64_t{5} << 32, std::string("62EC59E3F1A4F00A")); }},
    {10661, {"ls", "llu", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("/pkg/a%d.bin"), uint64_t{5} << 32, std::string("62EC59E3F1A4F00A")); }},
    {10662, {"ls", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("/pkg/a%d.bin"), std::string("62EC59E3F1A4F00A"), std::string("0000000000000000")); }},
    {10237, {}, NoArguments},
    {10238, {"u", "u"}, [](const std::string& t) { return FormatText(t, 128u, 4096u); }},
    {10239, {"u", "u"}, [](const std::string& t) { return FormatText(t, 128u, 4096u); }},
    {10240, {"u", "u"}, [](const std::string& t) { return FormatText(t, 128u, 4096u); }},
    {10241, {}, NoArguments}, {10242, {}, NoArguments},
    {10243, {"u"}, [](const std::string& t) { return FormatText(t, 50u); }},
    {10300, {}, NoArguments}, {10301, {}, NoArguments}, {10302, {}, NoArguments},
    {10303, {}, NoArguments}, {10304, {}, NoArguments}, {10305, {}, NoArguments},
    {10306, {}, NoArguments}, {10307, {}, NoArguments}, {10308, {}, NoArguments},
    // package folder and NAND backup
    {10540, {}, NoArguments}, {10541, {}, NoArguments},
    {10542, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/media/usb/update")); }},
    {10543, {"ls"},
     [](const std::string& t) { return FormatText(t, std::string("/home/me/.local/state/zelfwupd/2731ABCDEFGHIJK.Nand.bkp")); }},
    // one run per unit, the NAND backup, the PC's disk, the journal's tools
    {10600, {"ls", "u"}, [](const std::string& t) { return FormatText(t, std::string("2731ABC"), 4242u); }},
    {10601, {"ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("/home/me/a%d.bkp"), std::string("No space left on device")); }},
    {10602, {"ls", "llu"}, [](const std::string& t) { return FormatText(t, std::string("/home/me/.local/state/zelfwupd"), uint64_t{5} << 32); }},
    {10603, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/me/2731A.Nand.bkp")); }},
    {10604, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/me/2731A.Nand.bkp")); }},
    {10605, {}, NoArguments},
    {10610, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("2731A")); }},
    {10611, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("2731A"), std::string("/tmp/a.journal")); }},
    {10612, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/me/2731A.Nand.bkp")); }},
    {10613, {"ls", "u", "u"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/N.bkp"), 4096u, 2048u); }},
    {10614, {"ls", "llu", "u", "u"},
     [](const std::string& t) { return FormatText(t, std::string("/tmp/N.bkp"), uint64_t{5} << 32, 4096u, 2048u); }},
    {10615, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/N.bkp")); }},
    {10616, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/a.journal"), std::string("line 2: bad nand entry")); }},
    // files of the program's own on the PC
    {10617, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/me/.local/state/zelfwupd/2731A.lock")); }},
    {10618, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/me/.local/state/zelfwupd")); }},
    {10619, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/me/thesis%d.odt")); }},
    {10620, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/dev/null")); }},
    // the terminal front end
    {10470, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("Connecting...")); }},
    {10471, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("Copied 42%")); }},
    {10472, {"d", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, 2, std::string("done"), std::string("Updating")); }},
    {10473, {}, NoArguments}, {10474, {}, NoArguments}, {10475, {}, NoArguments}, {10476, {}, NoArguments},
    {10477, {"d", "d"}, [](const std::string& t) { return FormatText(t, 40, 80); }},
    {10478, {}, NoArguments}, {10479, {}, NoArguments}, {10480, {}, NoArguments}, {10481, {}, NoArguments},
    {10482, {}, NoArguments}, {10483, {}, NoArguments},
    {10484, {"u", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, 2u, std::string("\\HDD\\MAPS\\a.idx"), std::string("Disk full")); }},
    {10486, {"u", "ls"}, [](const std::string& t) { return FormatText(t, 1u, std::string("/tmp/zelFWUpd.log")); }},
    {10487, {"u", "ls"}, [](const std::string& t) { return FormatText(t, 3u, std::string("/tmp/zelFWUpd.log")); }},
    {10488, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/zelFWUpd.log")); }},
    {10489, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("Unit not connected")); }},
    {10490, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/zelFWUpd.log")); }},
    {10491, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("2731"), std::string("/tmp/u")); }},
    {10492, {}, NoArguments}, {10493, {}, NoArguments},
    {10500, {}, NoArguments}, {10501, {}, NoArguments}, {10502, {}, NoArguments}, {10503, {}, NoArguments},
    {10504, {"u"}, [](const std::string& t) { return FormatText(t, 1u); }},
    {10505, {"u"}, [](const std::string& t) { return FormatText(t, 2u); }},
    {10506, {}, NoArguments}, {10507, {}, NoArguments}, {10508, {}, NoArguments}, {10509, {}, NoArguments},
    {10510, {"ls", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("sim:/a"), std::string("sim:/b"), std::string("2731A")); }},
    {10511, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("No such file or directory")); }},
    {10512, {"d"}, [](const std::string& t) { return FormatText(t, 134); }},
    {10513, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/logs")); }},
    {10514, {"u", "u"}, [](const std::string& t) { return FormatText(t, 2u, 3u); }},
    {10515, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("2731"), std::string("/tmp/u")); }},
    // package check, dry run
    {10400, {"u", "u", "ls"}, [](const std::string& t) { return FormatText(t, 7u, 7u, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10401, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10402, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10403, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10404, {"u", "ls"}, [](const std::string& t) { return FormatText(t, 7u, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10405, {"u", "u"}, [](const std::string& t) { return FormatText(t, 7u, 7u); }},
    {10410, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10411, {}, NoArguments},
    {10412, {}, NoArguments},
    {10413, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10414, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10415, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10416, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10417, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10418, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10419, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10420, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10421, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10422, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10423, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10424, {"ls", "u", "u"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), 7u, 7u); }},
    {10425, {}, NoArguments},
    {10426, {}, NoArguments},
    {10427, {}, NoArguments},
    {10430, {}, NoArguments},
    {10431, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10432, {"ls", "ls", "llu"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini"), uint64_t{5} << 32); }},
    {10433, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10434, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10435, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10436, {"ls", "ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10437, {"ls", "u", "llu", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), 7u, uint64_t{5} << 32, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10438, {}, NoArguments},
    {10439, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10440, {"ls", "ls", "llu"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini"), uint64_t{5} << 32); }},
    {10441, {"llu"}, [](const std::string& t) { return FormatText(t, uint64_t{5} << 32); }},
    {10442, {"llu"}, [](const std::string& t) { return FormatText(t, uint64_t{5} << 32); }},
    {10443, {"llu"}, [](const std::string& t) { return FormatText(t, uint64_t{5} << 32); }},
    {10444, {"llu"}, [](const std::string& t) { return FormatText(t, uint64_t{5} << 32); }},
    {10445, {"llu", "llu"}, [](const std::string& t) { return FormatText(t, uint64_t{5} << 32, uint64_t{5} << 32); }},
    {10446, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini")); }},
    {10447, {}, NoArguments},
    // signed packages, trusted keys
    {10670, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("maker.pem")); }},
    {10671, {}, NoArguments}, {10672, {}, NoArguments}, {10673, {}, NoArguments},
    {10674, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("0123456789abcdef")); }},
    {10675, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("payload/a%d.txt")); }},
    {10676, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("payload/a%d.txt")); }},
    {10677, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("payload/a%d.txt")); }},
    {10678, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("line 3: the size")); }},
    {10679, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("payload/a%d.txt")); }},
    {10680, {"ls", "ls", "u", "ls", "ls"},
     [](const std::string& t) {
       // Five arguments with the number in third place. A translation has to keep this order even
       // where its grammar would prefer another, because the arguments are matched to the
       // conversions by position.
       return FormatText(t, std::string("/pkg"), std::string("0123456789abcdef"), 6u,
                         std::string("/pkg/zelFWUpd.manifest"), std::string("/pkg/zelFWUpd.manifest.sig"));
     }},
    {10681, {}, NoArguments},
    {10682, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/etc/zelfwupd/keys")); }},
    {10683, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("/k.pem"), std::string("no key")); }},
    {10684, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("maker.pem (0123)")); }},
    {10685, {}, NoArguments},
    {10686, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("refused")); }},
    {10687, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("no key")); }},
    {10688, {}, NoArguments}, {10689, {}, NoArguments},
    {10630, {}, NoArguments},
    {10631, {"u"}, [](const std::string& t) { return FormatText(t, uint32_t{2}); }},
    {10632, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10633, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10634, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10635, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    {10636, {"ls", "ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini"), std::string("\\HDD\\APP\\a%d.ini")); }},
    // plain reasons of a failure, the page's log path, CLI and wizard words
    {10700, {}, NoArguments}, {10701, {}, NoArguments},
    {10703, {}, NoArguments}, {10704, {}, NoArguments}, {10710, {}, NoArguments},
    {10711, {"ls", "llu", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("\\HDD\\MAPS\\a.img"), uint64_t{1} << 33, std::string("\\HDD")); }},
    {10712, {}, NoArguments}, {10713, {}, NoArguments}, {10714, {}, NoArguments},
    {10715, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("zelFWSysUpdate, 0x17")); }},
    {10716, {}, NoArguments}, {10717, {}, NoArguments}, {10718, {}, NoArguments},
    {10719, {}, NoArguments}, {10720, {}, NoArguments}, {10721, {}, NoArguments},
    {10722, {}, NoArguments}, {10723, {}, NoArguments}, {10724, {}, NoArguments},
    {10725, {}, NoArguments}, {10726, {}, NoArguments},
    {10740, {"u", "u"}, [](const std::string& t) { return FormatText(t, 1u, 3u); }},
    {10741, {"llu", "ls"}, [](const std::string& t) { return FormatText(t, uint64_t{4096}, std::string("\\HDD")); }},
    {10742, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("Unknown unit")); }},
    {10743, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/u"), std::string("/tmp/u")); }},
    {10744, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/f")); }},
    {10745, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/p/zelFWUpd.xml")); }},
    {10750, {}, NoArguments}, {10751, {}, NoArguments},
    // the closing line when the log could not be written
    {10760, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/zelFWUpd.log"), std::string("not a regular file")); }},
    {10761, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/zelFWUpd.log"), std::string("Permission denied")); }},
    {10762, {"u", "ls", "ls"}, [](const std::string& t) { return FormatText(t, 1u, std::string("/tmp/zelFWUpd.log"), std::string("Permission denied")); }},
    {10763, {"u", "ls", "ls"}, [](const std::string& t) { return FormatText(t, 3u, std::string("/tmp/zelFWUpd.log"), std::string("Permission denied")); }},
    {10770, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/u/../outside/a%d.bin")); }},
    {10771, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/pkg/payload/fifo%d")); }},
    {10772, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/home/u/Backups/a%d.bck")); }},
    {10773, {}, NoArguments},
    {10775, {}, NoArguments},
    {10774, {"u"}, [](const std::string& t) { return FormatText(t, uint32_t{1000}); }},
    // the unit's mark of an unfinished update
    {10780, {"ls", "ls", "ls", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("2731A"), std::string("desk%d"), std::string("anna"), std::string("2027-01-03T08:45:12Z"), std::string("/home/anna/.local/state/zelfwupd/2731A.journal")); }},
    {10781, {"ls", "llu", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("/home/anna/a%d.bkp"), uint64_t{524288}, std::string("0123456789abcdef")); }},
    {10782, {}, NoArguments},
    {10783, {"ls", "ls", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("2731A"), std::string("2027-01-03T08:45:12Z"), std::string("/s/2731A.journal"), std::string("/s/2731A%d.Nand.bkp")); }},
    {10784, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("2731A"), std::string("no host%d")); }},
    {10785, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("/s/2731A%d.journal")); }},
    {10786, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("2731A%d")); }},
    {10787, {"ls", "ls", "ls", "ls", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("2731A"), std::string("desk"), std::string("anna"), std::string("2027-01-03T08:45:12Z"), std::string("/s/a%d.journal"), std::string("rewriting")); }},
    {10788, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("2731A"), std::string("/s/2731A%d.mark-cleared")); }},
    {10789, {"ls", "ls", "llu", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("/tmp/b%d.bkp"), std::string("2731A"), uint64_t{524288}, std::string("0123456789abcdef")); }},
    {10790, {"ls", "ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("/tmp/b%d.bkp"), std::string("2731B"), std::string("2731A")); }},
    {10791, {"ls", "ls", "ls", "u", "u"},
     [](const std::string& t) { return FormatText(t, std::string("/tmp/b%d.bkp"), std::string("0123456789abcdef"), std::string("2731A"), 4096u, 128u); }},
    {10792, {}, NoArguments}, {10793, {}, NoArguments},
    {10794, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("desk%d")); }},
    // the history of updates
    {10797, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("database is locked%d")); }},
    {10798, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("/s/history%d.sqlite3"), std::string("/s/h.damaged")); }},
    {10799, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("connect: refused%d")); }},
    {10764, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("missing =%d")); }},
    {10765, {}, NoArguments}, {10766, {}, NoArguments},
    {10767, {"ls", "ls", "ls", "ls", "ls", "ls", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("2027-01-03T08:45:12Z"), std::string("2731A"), std::string("2731"), std::string("finished"), std::string("0"), std::string("desk"), std::string("anna"), std::string("/p%d")); }},
    {10768, {}, NoArguments},
    {10776, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("2027-01-03T08:45:12Z"), std::string("finished%d")); }},
    {10777, {}, NoArguments},
    {10769, {"u"}, [](const std::string& t) { return FormatText(t, 3u); }},
    {10796, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("\\FW%d01F4.tmp")); }},
    {10795, {"ls", "ls", "ls"},
     [](const std::string& t) { return FormatText(t, std::string("2731A"), std::string("2027-01-03T08:45:12Z"), std::string("/s/2731A%d.journal")); }},
    // the outcomes' reasons, the welcome page's Next, the display, one byte, screen-reader names
    {10800, {}, NoArguments},
    {10801, {}, NoArguments},
    {10802, {}, NoArguments},
    {10803, {}, NoArguments},
    {10804, {}, NoArguments},
    {10805, {}, NoArguments},
    {10806, {}, NoArguments},
    {10807, {}, NoArguments},
    {10808, {}, NoArguments},
    {10809, {}, NoArguments},
    {10810, {}, NoArguments},
    {10811, {}, NoArguments},
    {10812, {}, NoArguments},
    {10813, {}, NoArguments},
    {10814, {}, NoArguments},
    {10820, {}, NoArguments},
    {10821, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("arg0%d"), std::string("arg1%d")); }},
    {10822, {}, NoArguments},
    {10823, {}, NoArguments},
    {10824, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("arg0%d")); }},
    {10830, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("arg0%d"), std::string("arg1%d")); }},
    {10831, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("arg0%d")); }},
    {10832, {"ls"}, [](const std::string& t) { return FormatText(t, std::string("arg0%d")); }},
    {10833, {"u", "u"}, [](const std::string& t) { return FormatText(t, 12u, 3400u); }},
    {10834, {"u"}, [](const std::string& t) { return FormatText(t, 3400u); }},
    {10835, {"ls", "u", "u", "u"}, [](const std::string& t) { return FormatText(t, std::string("arg0%d"), 12u, 34u, 5600u); }},
    {10836, {"u", "u"}, [](const std::string& t) { return FormatText(t, 12u, 34u); }},
    {10837, {"u", "u"}, [](const std::string& t) { return FormatText(t, 12u, 34u); }},
    {10838, {"u", "u"}, [](const std::string& t) { return FormatText(t, 12u, 34u); }},
    {10840, {}, NoArguments},
    {10841, {}, NoArguments},
    {10842, {}, NoArguments},
    {10843, {}, NoArguments},
    {10844, {}, NoArguments},
    {10845, {"ls", "ls"}, [](const std::string& t) { return FormatText(t, std::string("arg0%d"), std::string("arg1%d")); }},
    {10846, {}, NoArguments},
    {10847, {}, NoArguments},
    {10848, {}, NoArguments},
    {10849, {}, NoArguments},
    {10850, {}, NoArguments},
    {10851, {}, NoArguments},
    {10852, {}, NoArguments},
    {10853, {}, NoArguments},
    {10854, {}, NoArguments},
    {10855, {}, NoArguments},
};

// Ids a language leaves to English on purpose, by language code.
const std::map<std::string, std::set<uint32_t>> kOmittedOnPurpose = {};

// A code serves twice: as the stem of the source, lang/de.rc for "de", and through LibraryFile as
// the name of the built library, De.dll. EveryLanguageMatchesEnglish compares this list with the
// .rc files found in the folder, so a source added without its code here fails the test, and so
// does a code without a source.
const char* const kLanguages[] = {"en", "de", "da", "es", "fi", "fr", "it", "nl", "no", "pt", "sv"};

// ---- reading .rc sources --------------------------------------------------

struct RcSource {
  // Texts with their escapes already resolved, so they can be compared directly with what
  // PeStringTable returns. Being an ordered map, it also makes CheckTranslations report its faults
  // in rising order of id.
  std::map<uint32_t, std::string> texts;
  // Messages that name the file, and the line where one could not be parsed. Parsing goes on after
  // an error, so one run can list several, and texts still holds the entries that were read.
  std::vector<std::string> errors;
};

// A quoted resource string: "" is a quote, backslash escapes as the
// resource compiler reads them.
bool ParseQuoted(std::string_view s, size_t& pos, std::string& out) {
  // On entry pos must be at the opening quote. If it is not, nothing is consumed and out stays as
  // it was.
  if (pos >= s.size() || s[pos] != '"') return false;
  // Steps over the opening quote first. Inside the loop pos is at the character being decoded, and
  // the branches that take two characters move it once more themselves.
  for (++pos; pos < s.size(); ++pos) {
    const char c = s[pos];
    if (c == '"') {
      // A doubled quote has to be tested before the quote is taken as the end. The source "a""b"
      // yields a"b, where treating the second quote as the closing one would cut the text to a.
      if (pos + 1 < s.size() && s[pos + 1] == '"') {
        out += '"';
        ++pos;
        continue;
      }
      // Leaves pos just past the closing quote. What follows on the line is not looked at by
      // ParseRc.
      ++pos;
      return true;
    }
    // Ordinary characters are copied byte by byte, so UTF-8 sequences come through unchanged. A
    // backslash that is the last character has nothing to escape and is copied too; the loop then
    // ends without a closing quote and the function returns false.
    if (c != '\\' || pos + 1 >= s.size()) {
      out += c;
      continue;
    }
    // Moves onto the escaped character, so a quote after a backslash is handled in the switch and
    // cannot end the string. The source \\HDD, for example, becomes \HDD.
    const char e = s[++pos];
    switch (e) {
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      // An escape not listed above keeps its backslash: \q stays as the two characters \q.
      // Dropping the backslash here would change the text that is compared with the built library.
      default: out += '\\'; out += e; break;
    }
  }
  // The line ended before a closing quote. out may already hold part of the text, so a caller must
  // discard it when the result is false, as ParseRc does.
  return false;
}

// Reads one string table line by line: it passes over the lines up to BEGIN, then expects an id
// and a quoted text on each remaining line until END. Problems go into errors instead of stopping
// the parse, so a caller has to look there before it relies on texts being complete.
RcSource ParseRc(const fs::path& path) {
  RcSource rc;
  std::ifstream in(path);
  // No early return is needed: getline fails at once on a stream that did not open, so the result
  // has this error and no texts.
  if (!in) rc.errors.push_back(path.filename().string() + ": cannot be read");
  std::string line;
  bool in_table = false;
  // The counter moves on in the loop header, so skipped lines count as well and the number in a
  // message is the line number in the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // Carriage return is among the skipped characters, so a blank line in a file with CR LF
    // endings is still recognized as blank where getline leaves the CR in place.
    const size_t first = line.find_first_not_of(" \t\r");
    // A view into line, valid until the next getline overwrites it. The text kept in rc is a copy,
    // decoded into its own string. A blank line gives an empty view, because substr with npos
    // would throw.
    const std::string_view s = first == std::string::npos ? "" : std::string_view(line).substr(first);
    if (s.empty() || s.starts_with("//")) continue;
    if (!in_table) {
      // Whatever stands before the table is passed over without being checked. The BEGIN line
      // itself also ends in the continue below, so the first line parsed as an entry is the one
      // after it.
      in_table = s.starts_with("BEGIN");
      continue;
    }
    // An entry begins with a digit, so a text that contains END is not mistaken for the end of the
    // table. Reading stops at the first END.
    if (s.starts_with("END")) break;
    size_t pos = 0;
    uint32_t id = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos]))) id = id * 10 + static_cast<uint32_t>(s[pos++] - '0');
    // Has to be taken before the separators are skipped, since that loop moves pos as well. For a
    // line such as , "text" pos is still 0 here and the missing id is noticed; one step later it
    // would be 2 and the line would pass as id 0.
    const bool has_id = pos > 0;
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == ',')) ++pos;
    std::string text;
    // Without an id the quoted text is not even tried. A line that fails is left out of texts, so
    // in a translation the id it was meant to hold is also reported as missing by
    // CheckTranslations, next to this message.
    if (!has_id || !ParseQuoted(s, pos, text)) {
      rc.errors.push_back(path.filename().string() + ":" + std::to_string(number) + ": cannot parse \"" +
                          std::string(s) + "\"");
      continue;
    }
    // emplace does not overwrite, so the first text given for an id stays in the map and the
    // second shows up only as an error.
    if (!rc.texts.emplace(id, text).second)
      rc.errors.push_back(path.filename().string() + ": id " + std::to_string(id) + " given twice");
  }
  return rc;
}

// The printf conversions of a text as length modifier + type ("ls",
// "llu"); "%%" is no conversion. Flags, width and precision may differ
// between languages.
std::vector<std::string> Conversions(std::string_view text) {
  std::vector<std::string> out;
  // i moves from one percent sign to the next. Where a conversion or a "%%" is found, the body
  // sets i to its last character and the loop's own increment steps past it.
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // Both signs are consumed together. In "%%u" the second sign would otherwise be read as the
    // start of a conversion u, although the text prints a plain percent sign and the letter.
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    // The three scans below follow the printf order: flags, then width and precision, then the
    // length modifier. For "%-8ls" they pass "-", then "8", then "l", and stop at "s".
    size_t j = i + 1;
    while (j < text.size() && std::string_view("-+ #0").find(text[j]) != std::string_view::npos) ++j;
    while (j < text.size() && (std::isdigit(static_cast<unsigned char>(text[j])) || text[j] == '.')) ++j;
    // Not a count but the position where the length modifier starts. Flags, width and precision
    // lie before it and so drop out of the result, which is why "%08x" and "%x" compare as equal.
    const size_t length = j;
    while (j < text.size() && std::string_view("hlLqjzt").find(text[j]) != std::string_view::npos) ++j;
    // Joins the modifier, which may be empty, with the type character: "ll" and "u" give "llu". If
    // the text ends before a type character, "?" takes its place, so an unfinished conversion
    // still counts and differs from a text that has none.
    out.push_back(std::string(text.substr(length, j - length)) + (j < text.size() ? text[j] : '?'));
    // j is at the type character, or at the end of the text after an unfinished conversion. In
    // both cases the increment in the loop header takes i past what has been read.
    i = j;
  }
  return out;
}

// Puts the percent signs back for readable test messages: {"u", "llu"} becomes "%u %llu", and an
// empty list becomes an empty string.
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  // out is empty only before the first item, so the separating space is left out there and no
  // trailing one has to be removed.
  for (const auto& s : v) out += (out.empty() ? "%" : " %") + s;
  return out;
}

// Compares every <xx>.rc of folder with en.rc there; one line per fault.
std::vector<std::string> CheckTranslations(const fs::path& folder,
                                           const std::map<std::string, std::set<uint32_t>>& omitted) {
  // English is the reference for ids and conversions. If en.rc cannot be read, its map is empty
  // and the ids of the other sources are then reported as not in English, after the read error
  // itself.
  const RcSource english = ParseRc(folder / "en.rc");
  // Starting with the parse errors of en.rc keeps a broken reference from going unnoticed, even
  // when the folder holds no other language.
  std::vector<std::string> faults = english.errors;
  std::vector<fs::path> sources;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".rc" && entry.path().stem() != "en") sources.push_back(entry.path());
  // directory_iterator promises no order. Sorting the paths makes the list of faults the same on
  // each run, which CheckerNamesEveryFault depends on when it compares the whole vector.
  std::sort(sources.begin(), sources.end());
  for (const fs::path& path : sources) {
    // The file stem, "de" for de.rc. It opens the messages about single ids and is the key under
    // which omitted lists the ids a language may lack.
    const std::string lang = path.stem().string();
    const RcSource rc = ParseRc(path);
    faults.insert(faults.end(), rc.errors.begin(), rc.errors.end());
    // May be end() for a language without permitted omissions, so it is tested before it is
    // dereferenced below.
    const auto skip = omitted.find(lang);
    for (const auto& [id, en_text] : english.texts) {
      const auto it = rc.texts.find(id);
      if (it == rc.texts.end()) {
        // An id is excused for its own language alone. One that is listed but present after all
        // does not come this way and has its conversions compared like the rest.
        if (skip == omitted.end() || !skip->second.count(id))
          faults.push_back(lang + ": id " + std::to_string(id) + " missing (en \"" + en_text + "\")");
        // Needed whether or not a fault was added: it is end() here and the comparison below
        // dereferences it.
        continue;
      }
      // Compares the lists in order, not as sets. Arguments are passed by position, so %ls
      // followed by %u in English and %u followed by %ls in a translation is a fault although both
      // hold the same conversions.
      if (Conversions(it->second) != Conversions(en_text))
        faults.push_back(lang + ": id " + std::to_string(id) + " conversions differ: en \"" + en_text + "\" vs " +
                         lang + " \"" + it->second + "\"");
    }
    // The opposite direction: the loop above walks the English ids and cannot see one that exists
    // in the translation alone. Running second, it puts these faults after the other faults of the
    // same language.
    for (const auto& [id, text] : rc.texts)
      if (!english.texts.count(id))
        faults.push_back(lang + ": id " + std::to_string(id) + " not in English (\"" + text + "\")");
  }
  return faults;
}

// The .rc sources are taken from the source tree, while the built libraries come from BinDir().
// BuiltLibrariesHoldTheTextsOfTheirSources relies on the two belonging to the same build.
fs::path LangFolder() { return fs::path(SourceDir()) / "lang"; }

// Turns a language code into its library name, "en" into "En.dll". The code must not be empty,
// since substr(1) throws on an empty string. toupper needs the cast because a negative char is
// outside the range it accepts.
std::string LibraryFile(const std::string& code) {
  return std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(code[0])))) + code.substr(1) + ".dll";
}

// ---- the real sources --------------------------------------------------------

TEST(TranslationsTest, EnglishHoldsEveryProgramTextWithItsArguments) {
  const RcSource english = ParseRc(LangFolder() / "en.rc");
  // front() is safe to write here: the streamed message is evaluated only when the expectation
  // fails, and then errors has at least one element.
  EXPECT_TRUE(english.errors.empty()) << english.errors.front();
  std::set<uint32_t> program_ids;
  for (const TextSignature& sig : kProgramTexts) {
    // Collected before the assertions on the row, for the reverse check after the loop.
    program_ids.insert(sig.id);
    const auto it = english.texts.find(sig.id);
    // Fatal, unlike the expectations around it, because the next lines dereference it.
    ASSERT_NE(it, english.texts.end()) << "en.rc lacks id " << sig.id;
    EXPECT_FALSE(it->second.empty()) << sig.id;
    // Joined strings are compared instead of the vectors, so a failure prints something like "%ls
    // %u" against "%u %ls". Order and number of the conversions still count.
    EXPECT_EQ(Join(Conversions(it->second)), Join(sig.conversions)) << sig.id << " \"" << it->second << "\"";
  }
  // The reverse direction: an id in en.rc without a row in kProgramTexts fails, so a text that is
  // no longer used has to leave the sources together with its row.
  for (const auto& [id, text] : english.texts) EXPECT_TRUE(program_ids.count(id)) << "unused id " << id;
}

TEST(TranslationsTest, EveryLanguageMatchesEnglish) {
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(LangFolder()))
    if (entry.path().extension() == ".rc") found.insert(entry.path().stem().string());
  // Compared as sets, so the order of kLanguages and that of the directory listing do not matter.
  EXPECT_EQ(found, std::set<std::string>(std::begin(kLanguages), std::end(kLanguages)));
  // One non-fatal failure per fault, so a single run names them all. kOmittedOnPurpose is empty,
  // which means that at present a missing id is a fault in each language.
  for (const std::string& fault : CheckTranslations(LangFolder(), kOmittedOnPurpose)) ADD_FAILURE() << fault;
}

// The texts take the callers' arguments without falling back to the bare
// format, in every language.
TEST(TranslationsTest, EveryTextFormatsWithItsArguments) {
  for (const char* code : kLanguages) {
    // Parse errors are not looked at here. EveryLanguageMatchesEnglish reports them, and the ids
    // skipped below as missing too, so this test can keep to the formatting.
    const RcSource rc = ParseRc(LangFolder() / (std::string(code) + ".rc"));
    for (const TextSignature& sig : kProgramTexts) {
      const auto it = rc.texts.find(sig.id);
      if (it == rc.texts.end()) continue;
      const std::string formatted = sig.format(it->second);
      // When arguments do not fit, FormatText hands back the bare format, so an unchanged text is
      // the sign of a mismatch. Texts without conversions are exempt because they normally come
      // out unchanged.
      if (!sig.conversions.empty()) {
        EXPECT_NE(formatted, it->second) << code << " " << sig.id;
      }
      // A "%%" still present shows that the text was not formatted. This also covers the rows
      // without arguments, which the comparison above leaves out.
      EXPECT_EQ(formatted.find("%%"), std::string::npos) << code << " " << sig.id << ": " << formatted;
    }
  }
  // Exact results for the points the loop checks only loosely. 1 << 33 is 8589934592, a value that
  // would print as 0 if it were cut to 32 bits, and "%%" shrinks to a single sign.
  EXPECT_EQ(FormatText("Copied %u%% (%llu KiB/s)", uint32_t{42}, uint64_t{1} << 33), "Copied 42% (8589934592 KiB/s)");
  // The inserted "%d" must come out as written, and the 7 must go to the %u of the format.
  // Formatting the result a second time would break this.
  EXPECT_EQ(FormatText("Update %ls: %u", std::string("\\HDD\\a%d.bin"), 7u), "Update \\HDD\\a%d.bin: 7");
  // The "0x" belongs to the format, since %x adds no prefix of its own. The value has its top bit
  // set and must still print as unsigned.
  EXPECT_EQ(FormatText("error 0x%x", uint32_t{0x80004005}), "error 0x80004005");
}

TEST(TranslationsTest, BuiltLibrariesHoldTheTextsOfTheirSources) {
  for (const char* code : kLanguages) {
    // Adds the language code to failures inside the loop, whose messages otherwise show just an id
    // or nothing.
    SCOPED_TRACE(code);
    const RcSource rc = ParseRc(LangFolder() / (std::string(code) + ".rc"));
    const auto library = PeStringTable::Load(BinDir() + "/" + LibraryFile(code));
    // Fatal because library is dereferenced next. It leaves the whole test, so languages after one
    // that fails to load are not checked in that run.
    ASSERT_TRUE(library);
    // Holds only if ParseRc resolves escapes as the resource compiler did when the library was
    // built. A failure here can therefore mean an outdated library or an escape that ParseQuoted
    // treats differently.
    for (const auto& [id, text] : rc.texts) EXPECT_EQ(library->Find(id), text) << id;
  }
}

// ---- the checker itself, on a fixture with known faults ---------------------

TEST(TranslationsTest, CheckerNamesEveryFault) {
  // Runs CheckTranslations on a fixture folder, so its messages are tested apart from the state of
  // the real sources. Id 10001 is passed as omitted for "de", so its absence there would add no
  // line.
  const fs::path folder = fs::path(SourceDir()) / "tests/platform/testdata/lang_faults";
  const std::vector<std::string> faults = CheckTranslations(folder, {{"de", {10001}}});
  const std::vector<std::string> expected = {
      "de: id 10000 missing (en \"Ready\")",
      "de: id 10105 conversions differ: en \"The update package could not be loaded: %ls\" vs de "
      "\"Das Aktualisierungspaket konnte nicht geladen werden: %d\"",
      "de: id 10129 conversions differ: en \"Update %ls: %u bytes new, %u bytes existing, %u bytes free\" vs de "
      "\"Aktualisierung: %u Bytes neu, %ls, %u Bytes vorhanden, %u Bytes frei\"",
      "de: id 10238 conversions differ: en \"Writing NAND block %u of %u\" vs de \"NAND-Block %u wird geschrieben\"",
      "de: id 10999 not in English (\"Überzählig\")",
  };
  // Comparing the whole vector means that an additional, absent or reordered fault fails too. The
  // expected order follows from the checker: rising ids from the walk over English, then 10999,
  // which the second loop adds. In 10129 the conversions are the same ones in another order, and
  // that alone makes it a fault.
  EXPECT_EQ(faults, expected);
}

TEST(TranslationsTest, ConversionsIgnorePercentSignsAndFlags) {
  // After %u the scan meets "%%", passes over both signs and goes on to %llu, so two conversions
  // remain of four percent signs.
  EXPECT_EQ(Conversions("%u%% (%llu KiB/s)"), (std::vector<std::string>{"u", "llu"}));
  // One case for each part that is dropped: a flag with a width, a zero flag with a width, and a
  // width with a precision.
  EXPECT_EQ(Conversions("%-8ls %08x %5.2d"), (std::vector<std::string>{"ls", "x", "d"}));
  EXPECT_EQ(Conversions("100%%"), std::vector<std::string>{});
  // The lone sign at the end has no type character, so it yields "?" and makes the text differ
  // from one without conversions.
  EXPECT_EQ(Conversions("bad %"), std::vector<std::string>{"?"});
}

}  // namespace
}  // namespace zelfw
