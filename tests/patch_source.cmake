# cmake -DSOURCE=FILE -DFROM=FILE -DTO=FILE -DOUTPUT=FILE -P patch_source.cmake
# Writes SOURCE to OUTPUT with the text in FROM replaced by the text in TO;
# fails when SOURCE does not hold that text.
file(READ ${SOURCE} text)
file(READ ${FROM} from)
file(READ ${TO} to)
string(FIND "${text}" "${from}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} no longer holds the text to change:\n${from}")
endif()
string(REPLACE "${from}" "${to}" text "${text}")
file(WRITE ${OUTPUT} "${text}")
