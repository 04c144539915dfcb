#pragma once
// The genre list of the genre model: output i of the network scores the style
// kGenreIds[i], whose genre family is kGenreFamilies[i]. The list names every
// style of the rulebook once; it follows the style menu's order, and the
// rulebook lint beside it (rules/lint.h) holds the compiled-in rulebook to it,
// so a style added, renamed, moved or regrouped in the book is caught before
// the model silently scores the wrong genre.

#include <array>
#include <cstddef>
#include <string_view>

namespace tbx::ml::set1 {

inline constexpr std::size_t kGenreCount = 101;

inline constexpr std::array<std::string_view, kGenreCount> kGenreIds{
    "classic_house", "deep_house", "slap_house", "afro_house", "tech_house", "tropical_house",
    "g_house_slow_car", "garage_house_4x4_ukg", "electro_house", "progressive_house", "bass_house",
    "melodic_house", "organic_house", "deep_tech", "house_lofi", "house_speed_garage", "house_bigroom",
    "future_house", "techno", "techno_hard", "techno_minimal", "techno_melodic", "techno_dub", "techno_acid",
    "techno_industrial", "hypertechno", "future_rave", "trance", "psytrance", "modern_trance", "trance_2000s",
    "hard_trance", "hardstyle", "hardcore", "dnb", "breakbeat", "ukg_2step", "dubstep", "electro",
    "jersey_club", "footwork", "jungle", "dnb_liquid", "halftime", "grime", "hiphop_boombap", "hiphop_lofi",
    "trap", "drill", "hiphop_gfunk", "phonk", "rnb", "newjack", "reggaeton", "dancehall", "baile_funk",
    "bossa", "cumbia", "salsa", "samba", "merengue", "bachata", "moombahton", "dembow", "guaracha", "soca",
    "reggae_onedrop", "ska", "afrobeats", "amapiano", "afro_6_8", "gqom", "kuduro", "highlife",
    "arabic_maqsum", "arabic_baladi", "arabic_saidi", "arabic_malfuf", "turkish_9_8", "arabic_wahda",
    "arabic_ayoub", "arabic_khaleeji", "arabic_dabke", "arabic_chiftetelli", "arabic_samai", "bhangra",
    "disco", "funk", "italo", "boogie", "pop_dance", "rock", "synthwave", "poppunk", "shuffle_rock", "ballad",
    "triphop", "chillout", "jazz_swing", "jazz_waltz", "neosoul"};

inline constexpr std::array<std::string_view, kGenreCount> kGenreFamilies{
    "House", "House", "House", "House", "House", "House", "House", "House", "House", "House", "House", "House",
    "House", "House", "House", "House", "House", "House", "Techno", "Techno", "Techno", "Techno", "Techno",
    "Techno", "Techno", "Techno", "Techno", "Trance", "Trance", "Trance", "Trance", "Trance", "Hard Dance",
    "Hard Dance", "Breaks & Bass", "Breaks & Bass", "Breaks & Bass", "Breaks & Bass", "Breaks & Bass",
    "Breaks & Bass", "Breaks & Bass", "Breaks & Bass", "Breaks & Bass", "Breaks & Bass", "Breaks & Bass",
    "Hip-hop & Trap", "Hip-hop & Trap", "Hip-hop & Trap", "Hip-hop & Trap", "Hip-hop & Trap", "Hip-hop & Trap",
    "Hip-hop & Trap", "Hip-hop & Trap", "Latin & Caribbean", "Latin & Caribbean", "Latin & Caribbean",
    "Latin & Caribbean", "Latin & Caribbean", "Latin & Caribbean", "Latin & Caribbean", "Latin & Caribbean",
    "Latin & Caribbean", "Latin & Caribbean", "Latin & Caribbean", "Latin & Caribbean", "Latin & Caribbean",
    "Latin & Caribbean", "Latin & Caribbean", "Africa", "Africa", "Africa", "Africa", "Africa", "Africa",
    "Arabic & Turkish", "Arabic & Turkish", "Arabic & Turkish", "Arabic & Turkish", "Arabic & Turkish",
    "Arabic & Turkish", "Arabic & Turkish", "Arabic & Turkish", "Arabic & Turkish", "Arabic & Turkish",
    "Arabic & Turkish", "South Asia", "Disco & Funk", "Disco & Funk", "Disco & Funk", "Disco & Funk",
    "Pop & Rock", "Pop & Rock", "Pop & Rock", "Pop & Rock", "Pop & Rock", "Pop & Rock", "Downtempo & Jazz",
    "Downtempo & Jazz", "Downtempo & Jazz", "Downtempo & Jazz", "Downtempo & Jazz"};

}  // namespace tbx::ml::set1
