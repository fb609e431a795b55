// Particles after names, as a Korean reader writes them.
#include "common/korean.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using korean::Particle;

// A final consonant takes 을, 이, 이라고 and 으로; a vowel takes 를, 가, 라고 and 로. A final ㄹ counts as a
// consonant except before 로, hence 서울을 but 서울로.
TEST(KoreanParticles, follow_the_sound_the_name_ends_in) {
  // The sound decides, not the spelling: LINE ends in a written vowel but takes 을. Digits go by
  // their Korean reading, so 1 (일) takes 로 and 10 (십) takes 으로. Closing marks are passed over, as
  // in 「메뉴」.
  const struct {
    const char* name;
    const char* object;   // 을/를
    const char* subject;  // 이/가
    const char* quoted;   // (이)라고
    const char* toward;   // (으)로
  } cases[] = {
      {"세이블윅", "세이블윅을", "세이블윅이", "세이블윅이라고", "세이블윅으로"},
      {"메뉴", "메뉴를", "메뉴가", "메뉴라고", "메뉴로"},
      {"「메뉴」", "「메뉴」를", "「메뉴」가", "「메뉴」라고", "「메뉴」로"},
      {"서울", "서울을", "서울이", "서울이라고", "서울로"},
      {"Sablewick", "Sablewick을", "Sablewick이", "Sablewick이라고", "Sablewick으로"},
      {"SHOP", "SHOP을", "SHOP이", "SHOP이라고", "SHOP으로"},
      {"CAFE", "CAFE를", "CAFE가", "CAFE라고", "CAFE로"},
      {"LINE", "LINE을", "LINE이", "LINE이라고", "LINE으로"},
      {"Google", "Google을", "Google이", "Google이라고", "Google로"},
      {"KING", "KING을", "KING이", "KING이라고", "KING으로"},
      {"BREAD!", "BREAD!를", "BREAD!가", "BREAD!라고", "BREAD!로"},
      {"SW.S.MY_CAFE", "SW.S.MY_CAFE를", "SW.S.MY_CAFE가", "SW.S.MY_CAFE라고", "SW.S.MY_CAFE로"},
      {"vezav.conf", "vezav.conf를", "vezav.conf가", "vezav.conf라고", "vezav.conf로"},
      {"wallet.dat", "wallet.dat을", "wallet.dat이", "wallet.dat이라고", "wallet.dat으로"},
      {"TICKET2", "TICKET2를", "TICKET2가", "TICKET2라고", "TICKET2로"},
      {"룸1", "룸1을", "룸1이", "룸1이라고", "룸1로"},
      {"10", "10을", "10이", "10이라고", "10으로"},
      {"ㅋ", "ㅋ을", "ㅋ이", "ㅋ이라고", "ㅋ으로"},
      {"☕", "☕을(를)", "☕이(가)", "☕(이)라고", "☕(으)로"},
      {"", "을(를)", "이(가)", "(이)라고", "(으)로"},
      {"\xff", "\xff을(를)", "\xff이(가)", "\xff(이)라고", "\xff(으)로"},  // not UTF-8
  };
  // Where no sound can be told, for a symbol, an empty name or broken bytes, both forms are
  // written out.
  for (const auto& c : cases) {
    EXPECT_EQ(korean::with_particle(c.name, Particle::object), c.object);
    EXPECT_EQ(korean::with_particle(c.name, Particle::subject), c.subject);
    EXPECT_EQ(korean::with_particle(c.name, Particle::quoted), c.quoted);
    EXPECT_EQ(korean::with_particle(c.name, Particle::toward), c.toward);
  }
  // particle returns the ending alone, while with_particle returns it joined to the name.
  EXPECT_EQ(korean::particle("세이블윅", Particle::topic), "은");
  EXPECT_EQ(korean::particle("메뉴", Particle::topic), "는");
  EXPECT_EQ(korean::particle("세이블윅", Particle::with), "과");
  EXPECT_EQ(korean::particle("메뉴", Particle::with), "와");
}

}  // namespace
