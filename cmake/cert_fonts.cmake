# Writes the source that pulls the certificate fonts into the program with
# .incbin. Run as a script: cmake -DOUT=<file.cpp> -DFONTS=<f1;f2;…> -P cert_fonts.cmake
# Each font's digest is written into the source so that a compiler cache never
# hands back an object built from other font files.
set(asm "")
set(table "")
set(i 0)
foreach(font IN LISTS FONTS)
  file(SHA256 ${font} digest)
  string(APPEND asm "// ${digest}\n")
  string(APPEND asm "asm(\".section .rodata\\n.balign 16\\n.global sw_cert_font_${i}\\n"
    "sw_cert_font_${i}:\\n.incbin \\\"${font}\\\"\\n.global sw_cert_font_${i}_end\\n"
    "sw_cert_font_${i}_end:\\n.previous\\n\");\n")
  string(APPEND asm "extern \"C\" const unsigned char sw_cert_font_${i}[];\n"
    "extern \"C\" const unsigned char sw_cert_font_${i}_end[];\n")
  string(APPEND table "    Font{sw_cert_font_${i}, sw_cert_font_${i}_end},\n")
  math(EXPR i "${i} + 1")
endforeach()
set(text "// Generated from the certificate fonts. Do not edit.\n#include <array>\n\n${asm}
namespace cert_assets::fonts {
struct Font {
  const unsigned char* begin;
  const unsigned char* end;
};
extern const std::array<Font, ${i}> kFonts;
const std::array<Font, ${i}> kFonts = {
${table}};
}  // namespace cert_assets::fonts
")
file(WRITE ${OUT}.new "${text}")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
