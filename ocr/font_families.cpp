#include "font_families.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

namespace ocr {

namespace fs = std::filesystem;

namespace {

// Files of a family: in folder (under Debian's font roots), named starting
// with prefix, TrueType or OpenType, without the words that mark symbol,
// maths or icon faces.
struct Pattern {
  std::string_view name, build, folder, prefix;
  std::string_view except = {}; // a file name part another family has
};

constexpr std::string_view kRoots[] = {"/usr/share/fonts",
                                       "/usr/share/texmf/fonts/opentype"};

bool Unwanted(const std::string &file) {
  for (const std::string_view word :
       {"Math", "Symbol", "Integrals", "Size", "NonUnicode", "Variants",
        "Smallcaps", "caps", "Display", "Retina", "Monoisome", "LargeLine",
        "NoLoop", "Minus", "Extended", "Wide", "Hairline"}) {
    if (file.find(word) != std::string::npos)
      return true;
  }
  return false;
}

std::vector<std::string> FilesOf(const Pattern &p) {
  std::vector<std::string> files;
  for (const std::string_view root : kRoots) {
    std::error_code error;
    const fs::path base = fs::path(root);
    for (fs::recursive_directory_iterator it(base, error), end;
         !error && it != end; it.increment(error)) {
      const fs::path &path = it->path();
      const std::string ext = path.extension().string();
      if (ext != ".ttf" && ext != ".otf")
        continue;
      const std::string folder = path.parent_path().string();
      if (folder.size() < p.folder.size() ||
          folder.compare(folder.size() - p.folder.size(), p.folder.size(),
                         p.folder) != 0)
        continue;
      const std::string file = path.filename().string();
      if (file.rfind(p.prefix, 0) != 0 || Unwanted(file) ||
          (!p.except.empty() && file.find(p.except) != std::string::npos))
        continue;
      files.push_back(path.string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<FontFamily> Families(const std::vector<Pattern> &patterns) {
  std::vector<FontFamily> families;
  for (const Pattern &p : patterns)
    families.push_back({std::string(p.name), std::string(p.build), FilesOf(p)});
  return families;
}

} // namespace

// Left out of training on purpose: Noto Sans (Open Sans's design), Carlito
// (Lato's), TeX Gyre and URW's fonts (the designs plgsim's heldout style
// draws with), and every measuring family below.
const std::vector<FontFamily> &TrainingFamilies() {
  static const std::vector<FontFamily> families = Families({
      {"DejaVu Sans", "sans", "dejavu", "DejaVuSans-"},
      {"DejaVu Sans Book", "sans", "dejavu", "DejaVuSans.ttf"},
      {"Liberation Sans", "sans", "liberation", "LiberationSans-"},
      {"FreeSans", "sans", "freefont", "FreeSans"},
      {"Roboto", "sans", "RobotoTTF", "Roboto-"},
      {"Cabin", "sans", "cabin", "Cabin-"},
      {"Go", "sans", "fonts-go", "Go-", "Mono"},
      {"B612", "sans", "b612", "B612-"},
      {"Play", "sans", "truetype/play", "Play-"},
      {"Oxygen Sans", "sans", "oxygen", "Oxygen-Sans"},
      {"Andika", "sans", "andika", "Andika-"},
      {"Gillius ADF", "sans", "adf", "GilliusADF-"},
      {"Universalis ADF", "sans", "adf", "UniversalisADFStd-"},
      {"Inter", "sans", "inter", "Inter-"},
      {"Linux Biolinum", "sans", "linux-libertine", "LinBiolinum_"},
      {"Aerial", "sans", "arkpandora", "Aerial", "Mono"},
      {"Veranda", "sans", "arkpandora", "Veranda"},
      {"PT Sans", "sans", "paratype", "PTS"},
      {"Averia Sans", "sans", "averia-gwf", "AveriaSansGWF-"},
      {"Beteckna", "sans", "beteckna", "Beteckna"},
      {"League Spartan", "sans", "league-spartan", "LeagueSpartan-"},
      {"OCR-B", "sans", "ocr-b", "OCRB"},
      // Letters of circles and straight strokes, where a one-storey a and a
      // d, or a t and an f, differ by little (Beteckna and League Spartan
      // above are of the same build).
      {"Millimetre", "geometric", "millimetre", "millimetreA"},
      {"Radis Sans", "geometric", "radisnoir", "RadisSans-"},
      {"Ubuntu Title", "geometric", "ubuntu-title", "Ubuntu-Title"},
      {"Sora", "geometric", "sora", "Sora-"},
      {"Manrope", "geometric", "manrope", "Manrope-"},
      {"Eurofurence", "geometric", "eurofurence", "eurof"},
      {"Dosis", "geometric", "dosis", "Dosis-"},
      {"DejaVu Serif", "serif", "dejavu", "DejaVuSerif"},
      {"Liberation Serif", "serif", "liberation", "LiberationSerif-"},
      {"FreeSerif", "serif", "freefont", "FreeSerif"},
      {"Noto Serif", "serif", "noto", "NotoSerif-"},
      {"Linux Libertine", "serif", "linux-libertine", "LinLibertine_", "_I."},
      {"EB Garamond", "serif", "ebgaramond", "EBGaramond"},
      {"Gentium", "serif", "gentium", "Gentium"},
      {"Caladea", "serif", "crosextra", "Caladea-"},
      {"Accanthis ADF", "serif", "adf", "AccanthisADFStd-"},
      {"Baskervald ADF", "serif", "adf", "BaskervaldADFStd"},
      {"GFS Didot", "serif", "didot", "GFSDidot"},
      {"Old Standard", "serif", "fonts-oldstandard", "OldStandard-"},
      {"Roboto Slab", "serif", "slab", "RobotoSlab-"},
      {"STIX", "serif", "stix", "STIXGeneral-"},
      {"Fanwood", "serif", "fanwood", "Fanwood"},
      {"Goudy Bookletter", "serif", "sortsmill", "GoudyBookletter"},
      {"PT Serif", "serif", "paratype", "PTF"},
      {"Averia Serif", "serif", "averia-gwf", "AveriaSerifGWF-"},
      {"Tymes", "serif", "arkpandora", "Tymes"},
      {"Latin Modern Roman", "serif", "public/lm", "lmroman"},
      {"DejaVu Sans Mono", "mono", "dejavu", "DejaVuSansMono"},
      {"Liberation Mono", "mono", "liberation", "LiberationMono-"},
      {"FreeMono", "mono", "freefont", "FreeMono"},
      {"Noto Sans Mono", "mono", "noto", "NotoSansMono-"},
      {"Inconsolata", "mono", "inconsolata", "Inconsolata"},
      {"Hack", "mono", "hack", "Hack-"},
      {"Fira Code", "mono", "firacode", "FiraCode-"},
      {"JetBrains Mono", "mono", "jetbrains-mono", "JetBrainsMono-"},
      {"mononoki", "mono", "mononoki", "mononoki-"},
      {"Fantasque Sans Mono", "mono", "Normal/TTF", "FantasqueSansMono-"},
      {"League Mono", "mono", "league-mono", "LeagueMono-"},
      {"Hermit", "mono", "hermit", "Hermit-"},
      {"Agave", "mono", "agave", "agave-"},
      {"Monoid", "mono", "monoid", "Monoid-"},
      {"Go Mono", "mono", "fonts-go", "Go-Mono"},
      {"B612 Mono", "mono", "b612", "B612Mono-"},
      {"PT Mono", "mono", "paratype", "PTM"},
      {"OCR-A", "mono", "ocr-a", "OCRA"},
      {"Oxygen Mono", "mono", "oxygen", "OxygenMono"},
      {"Aerial Mono", "mono", "arkpandora", "AerialMono"},
      {"Latin Modern Mono", "mono", "public/lm", "lmmono"},
      {"DejaVu Sans Condensed", "condensed", "dejavu", "DejaVuSansCondensed"},
      {"Liberation Sans Narrow", "condensed", "liberation",
       "LiberationSansNarrow-"},
      {"Roboto Condensed", "condensed", "roboto/unhinted", "RobotoCondensed-"},
      {"Bebas Neue", "condensed", "bebas-neue", "BebasNeue-"},
      {"PT Sans Narrow", "condensed", "paratype", "PTN"},
      {"Quicksand", "rounded", "quicksand", "Quicksand-"},
      {"Dancing Script", "hand", "dancingscript", "DancingScript-"},
      {"Humor Sans", "hand", "humor-sans", "Humor-Sans"},
      {"Femkeklaver", "hand", "femkeklaver", "femkeklaver"},
      {"Breip", "hand", "breip", "Breip"},
      {"Tomson Talks", "hand", "tomsontalks", "TomsonTalks"},
      {"DKG", "hand", "fifthhorseman", "dkg"},
      {"Kristi", "hand", "kristi", "Kristi"},
      {"Isabella", "hand", "isabella", "Isabella"},
      {"Lobster", "hand", "lobster", "lobster"},
      {"Rufscript", "hand", "rufscript", "Rufscript"},
      {"Ecolier", "hand", "ecolier-court", "Ecolier"},
      {"Klaudia", "hand", "klaudia-berenika", "Klaudia"},
      {"Berenika", "hand", "klaudia-berenika", "Berenika"},
      {"Blankenburg", "display", "blankenburg", "Blankenburg"},
  });
  return families;
}

const std::vector<FontFamily> &MeasuringFamilies() {
  static const std::vector<FontFamily> families = Families({
      {"Cantarell", "sans", "cantarell", "Cantarell-"},
      {"Charis SIL", "serif", "charis", "CharisSIL-"},
      {"Vollkorn", "serif", "vollkorn", "Vollkorn-"},
      {"Anonymous Pro", "mono", "anonymous-pro", "Anonymous Pro"},
      {"Yanone Kaffeesatz", "condensed", "yanone-kaffeesatz",
       "YanoneKaffeesatz-"},
      {"Comfortaa", "rounded", "comfortaa", "Comfortaa-"},
      {"Comic Neue", "hand", "comic-neue", "ComicNeue-"},
  });
  return families;
}

std::vector<std::string> MissingFamilies(const std::vector<FontFamily> &list) {
  std::vector<std::string> missing;
  for (const FontFamily &f : list) {
    if (f.files.empty())
      missing.push_back(f.name);
  }
  return missing;
}

} // namespace ocr
