# Shared by the scripts: whether a locale is generated on this machine.
# Source it.

# The locale of the run of the message-box cases in another language.
russian_locale=ru_RU.UTF-8

# True when `locale -a` lists the locale, named as in ru_RU.UTF-8 (which it
# lists as ru_RU.utf8).
locale_generated() {
  local wanted=${1,,}
  # grep reads all of it (no -q): under pipefail an early exit could fail locale.
  locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]' | tr -d - | grep -Fx "${wanted//-/}" >/dev/null
}
