// Draws the status window's background picture (448 x 263) and writes it as a JPEG.
// Shapes are computed here with 4 x 4 supersampling; the toolkit draws the
// lettering into an offscreen pixmap that serves as its coverage mask.
#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int W = 448, H = 263;
constexpr int kFaixa = 72;  // height of the dark title strip

struct Cor {
  float r, g, b;
};

Cor Mistura(Cor a, Cor b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

struct Imagem {
  std::vector<Cor> px = std::vector<Cor>(W * H);
  Cor& at(int x, int y) { return px[static_cast<std::size_t>(y) * W + x]; }
  // Paints a shape given by an inside test, with its coverage as opacity.
  void Pinte(const std::function<bool(float, float)>& dentro, Cor c, float opacidade, int x0 = 0, int y0 = 0,
             int x1 = W, int y1 = H) {
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        int n = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx)
            if (dentro(x + (sx + 0.5f) / 4, y + (sy + 0.5f) / 4)) ++n;
        if (n) at(x, y) = Mistura(at(x, y), c, opacidade * n / 16.0f);
      }
  }
};

const Cor kFaixaTopo{24, 34, 48}, kFaixaBase{36, 50, 68};
const Cor kCorpoTopo{250, 251, 252}, kCorpoBase{233, 237, 242};
const Cor kDestaque{31, 138, 128}, kDestaqueClaro{94, 196, 182};
const Cor kBranco{255, 255, 255}, kCinzaClaro{170, 182, 196};

// A ring segment around (cx, cy) between two radii, from angle a0 to a1 (degrees,
// clockwise from the top).
std::function<bool(float, float)> Arco(float cx, float cy, float r0, float r1, float a0, float a1) {
  return [=](float x, float y) {
    float dx = x - cx, dy = y - cy;
    float d = std::sqrt(dx * dx + dy * dy);
    if (d < r0 || d > r1) return false;
    float a = std::atan2(dx, -dy) * 180.0f / 3.14159265f;
    if (a < 0) a += 360;
    return a >= a0 && a <= a1;
  };
}

std::function<bool(float, float)> Triangulo(float ax, float ay, float bx, float by, float cx, float cy) {
  return [=](float x, float y) {
    auto lado = [](float px, float py, float qx, float qy, float rx, float ry) {
      return (qx - px) * (ry - py) - (qy - py) * (rx - px);
    };
    float d1 = lado(ax, ay, bx, by, x, y), d2 = lado(bx, by, cx, cy, x, y), d3 = lado(cx, cy, ax, ay, x, y);
    bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
  };
}

// The lettering: each colour channel of the offscreen drawing is one mask.
std::vector<unsigned char> Letras() {
  fl_open_display();
  Fl_Offscreen off = fl_create_offscreen(W, H);
  fl_begin_offscreen(off);
  fl_color(FL_BLACK);
  fl_rectf(0, 0, W, H);
  fl_font(FL_HELVETICA_BOLD, 27);
  fl_color(fl_rgb_color(255, 0, 0));
  fl_draw("vqLoader", 26, 44);
  int largura = static_cast<int>(fl_width("vqLoader"));
  fl_color(fl_rgb_color(0, 255, 0));
  fl_draw("QX", 26 + largura + 2, 44);
  fl_font(FL_HELVETICA, 11);
  fl_color(fl_rgb_color(0, 0, 255));
  fl_draw("atualização automática de estações", 27, 61);
  std::unique_ptr<unsigned char[]> p(fl_read_image(nullptr, 0, 0, W, H));
  fl_end_offscreen();
  fl_delete_offscreen(off);
  return std::vector<unsigned char>(p.get(), p.get() + W * H * 3);
}

bool GraveJpeg(const char* caminho, Imagem& img) {
  FILE* f = std::fopen(caminho, "wb");
  if (!f) return false;
  jpeg_compress_struct c{};
  jpeg_error_mgr erro{};
  c.err = jpeg_std_error(&erro);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = W;
  c.image_height = H;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 92, TRUE);
  // Full-resolution colour keeps the thin accent line crisp.
  for (int i = 0; i < c.num_components; ++i) c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  std::vector<unsigned char> linha(W * 3);
  while (c.next_scanline < c.image_height) {
    int y = static_cast<int>(c.next_scanline);
    for (int x = 0; x < W; ++x) {
      Cor p = img.at(x, y);
      linha[x * 3] = static_cast<unsigned char>(std::lround(std::fmin(255.f, std::fmax(0.f, p.r))));
      linha[x * 3 + 1] = static_cast<unsigned char>(std::lround(std::fmin(255.f, std::fmax(0.f, p.g))));
      linha[x * 3 + 2] = static_cast<unsigned char>(std::lround(std::fmin(255.f, std::fmax(0.f, p.b))));
    }
    JSAMPROW row = linha.data();
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.jpg\n", argv[0]);
    return 2;
  }
  Imagem img;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      img.at(x, y) = y < kFaixa ? Mistura(kFaixaTopo, kFaixaBase, y / float(kFaixa))
                                : Mistura(kCorpoTopo, kCorpoBase, (y - kFaixa) / float(H - kFaixa));
  // A soft light fall-off at the right of the strip.
  for (int y = 0; y < kFaixa; ++y)
    for (int x = 0; x < W; ++x) {
      float dx = (x - 400) / 160.0f, dy = (y - 36) / 60.0f;
      float luz = std::exp(-(dx * dx + dy * dy)) * 0.10f;
      img.at(x, y) = Mistura(img.at(x, y), kDestaqueClaro, luz);
    }
  // Accent line under the strip.
  img.Pinte([](float, float y) { return y >= kFaixa && y < kFaixa + 3; }, kDestaque, 1.0f, 0, kFaixa, W, kFaixa + 3);
  // The update emblem: two arcs chasing each other, each ending in an arrowhead.
  const float cx = 398, cy = 36, r0 = 15, r1 = 20;
  img.Pinte(Arco(cx, cy, r0, r1, 20, 160), kDestaqueClaro, 0.95f, 360, 0, 440, kFaixa);
  img.Pinte(Arco(cx, cy, r0, r1, 200, 340), kDestaqueClaro, 0.95f, 360, 0, 440, kFaixa);
  auto ponta = [&](float graus) {
    float a = graus * 3.14159265f / 180.0f;
    float px = cx + 17.5f * std::sin(a), py = cy - 17.5f * std::cos(a);
    float tx = std::cos(a), ty = std::sin(a);   // direction of travel (clockwise)
    float nx = std::sin(a), ny = -std::cos(a);  // outward
    return Triangulo(px + nx * 8, py + ny * 8, px - nx * 8, py - ny * 8, px + tx * 9, py + ty * 9);
  };
  img.Pinte(ponta(160), kDestaqueClaro, 0.95f, 360, 0, 440, kFaixa);
  img.Pinte(ponta(340), kDestaqueClaro, 0.95f, 360, 0, 440, kFaixa);
  // A faint echo of the emblem in the body's lower right corner.
  img.Pinte(Arco(446, 262, 70, 74, 270, 360), kDestaque, 0.07f, 360, 180, W, H);
  img.Pinte(Arco(446, 262, 92, 94, 270, 360), kDestaque, 0.05f, 340, 160, W, H);

  std::vector<unsigned char> letras = Letras();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const unsigned char* m = &letras[(static_cast<std::size_t>(y) * W + x) * 3];
      Cor& p = img.at(x, y);
      p = Mistura(p, kBranco, m[0] / 255.0f);
      p = Mistura(p, kDestaqueClaro, m[1] / 255.0f);
      p = Mistura(p, kCinzaClaro, m[2] / 255.0f);
    }
  if (!GraveJpeg(argv[1], img)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
