# The libraries the runtime needs, as pkg-config modules. This one list makes
# the runtime's link (CMakeLists.txt), the Requires line of the installed
# kestro.pc and the dependencies the installed kestroConfig.cmake finds
# (cmake/Package.cmake); docs/writing-an-app.md lists the same modules, and
# examples/hello/hello_test.py checks that it does. Each module becomes the
# imported target PkgConfig::kestro_MODULE (MODULE made a C identifier:
# PkgConfig::kestro_gio_2_0).
set(KESTRO_PKG_MODULES
  libpng libdeflate zlib libturbojpeg libjpeg libwebp  # pictures: PNG, JPEG, WebP
  sdl2                                                 # the window, input and audio output
  gio-2.0                                              # the desktop's settings (reduced motion)
  harfbuzz                                             # text shaping
  librsvg-2.0 cairo                                    # SVG pictures
  sndfile samplerate                                   # audio files and their sample rate
  libpulse                                             # listening to the desktop's sound server
  libavformat libavcodec libswscale libavutil)         # video (and audio) files through FFmpeg
