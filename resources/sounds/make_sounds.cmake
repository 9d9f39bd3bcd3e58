# Makes the built-in sound effects and the notification sound with ffmpeg's
# expression source: short synthesized tones of our own, so nothing is
# downloaded and the files are the same on every build.
#
#   cmake -DFFMPEG=ffmpeg -DOUT=<resource folder> -P make_sounds.cmake

if(NOT FFMPEG OR NOT OUT)
  message(FATAL_ERROR "FFMPEG and OUT are required")
endif()

# name | seconds | expression of t (mono, -1..1)
set(effects
  "ding.wav|0.42|0.55*sin(2*PI*1318.5*t)*exp(-7*t)+0.2*sin(2*PI*2637*t)*exp(-11*t)"
  "pop.wav|0.32|0.7*sin(2*PI*(420+520*exp(-18*t))*t)*exp(-13*t)"
  "whoosh.wav|0.58|0.55*(random(0)*2-1)*sin(PI*t/0.58)*sin(PI*t/0.58)"
  "impact.wav|0.46|0.85*sin(2*PI*(55+140*exp(-25*t))*t)*exp(-7*t)+0.35*(random(0)*2-1)*exp(-30*t)"
  "finish.wav|0.62|0.35*sin(2*PI*880*t)*exp(-5*t)+0.35*gte(t,0.14)*sin(2*PI*1318.5*t)*exp(-5*(t-0.14))"
  "transition.wav|0.5|0.4*sin(2*PI*(260+900*t)*t)*sin(PI*t/0.5)"
  "转场A.wav|0.38|0.4*sin(2*PI*(1400-1500*t)*t)*sin(PI*t/0.38)"
  "音效B.wav|0.3|0.45*sin(2*PI*1046.5*t)*(lt(t,0.08)+gte(t,0.14)*lt(t,0.24))*exp(-4*t)")

file(MAKE_DIRECTORY ${OUT}/sound-effects ${OUT}/avatars)

function(make_sound target seconds expression)
  set(filters "")
  if(target MATCHES "whoosh")
    set(filters -af "lowpass=f=1800,highpass=f=200")
  endif()
  # Commas inside the expression would end the filter's option.
  string(REPLACE "," "\\," expression "${expression}")
  execute_process(
    COMMAND ${FFMPEG} -nostdin -hide_banner -loglevel error -y -f lavfi
      -i "aevalsrc=${expression}:s=44100:d=${seconds}" ${filters}
      -fflags +bitexact -flags:a +bitexact ${ARGN} ${target}
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "Could not make ${target}")
  endif()
endfunction()

foreach(effect IN LISTS effects)
  string(REPLACE "|" ";" parts "${effect}")
  list(GET parts 0 name)
  list(GET parts 1 seconds)
  list(GET parts 2 expression)
  make_sound(${OUT}/sound-effects/${name} ${seconds} "${expression}" -c:a pcm_s16le)
endforeach()

# Two rising notes, as an MP3 (the scene page inlines it as audio/mpeg).
make_sound(${OUT}/avatars/chatUserActionRequired.mp3 0.5
  "0.4*lt(t,0.2)*sin(2*PI*784*t)*exp(-6*t)+0.4*gte(t,0.2)*sin(2*PI*1175*t)*exp(-6*(t-0.2))"
  -c:a libmp3lame -b:a 96k)
