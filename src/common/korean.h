// Korean particles after a name: 을/를, 이/가, 은/는, 과/와, (이)라고 and
// (으)로 follow the sound the name ends in ("세이블윅을", "메뉴를"). A Hangul
// syllable says it by its final consonant; digits are read as Korean numbers;
// Latin letters by how the name is said in Korean ("SHOP" ends in 숍, "CAFE"
// in 페, "LINE" in 인). A name that ends in anything else gets both forms, as
// "을(를)", which is never wrong. The desk pages carry the same rule
// (frontend/src/shared/particle.js).
#pragma once

#include <string>
#include <string_view>

namespace korean {

enum class Particle { object, subject, topic, with, quoted, toward };

// The particle alone: particle("SHOP", Particle::object) is "을".
std::string particle(std::string_view word, Particle kind);

// The word followed by its particle: with_particle("메뉴", Particle::object) is "메뉴를".
std::string with_particle(std::string_view word, Particle kind);

}  // namespace korean
