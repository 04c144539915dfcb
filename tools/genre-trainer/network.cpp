/*
 * Trains a small fully connected ReLU network on rows of features and scores it, by genre and by
 * family of genres. Training draws the starting weights, then for each shuffled batch runs the
 * rows forward, turns softmax errors into gradients, carries them back and updates the weights.
 * After each epoch the validation rows are scored through the same forward step without dropout,
 * and the weights with the lowest loss are the ones handed back. Initialisation, shuffling and
 * dropout share one random stream, so the order of draws is part of what a seed reproduces.
 */
#include "genre-trainer/network.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>

#include "analysis/genre_model_set1.h"
#include "model/dm.h"
#include "genre-trainer/splitmix.h"

namespace genre_trainer {

namespace {


// One layer while training: the weights row by row (one row per output) for
// the backward pass and the quantiser, a copy input by input for the forward
// pass, so that every inner loop runs over neighbouring values and needs no
// reordering of sums to be fast.
struct Layer {
    int outputs = 0;
    int inputs = 0;
    std::vector<float> w, wt, b;
    // Gradients of the current batch, summed over its rows, in the same layout as w and b.
    std::vector<float> gw, gb;
    // Running means of the gradient (m) and of its square (v) for weights and biases; they carry
    // over from batch to batch.
    std::vector<float> mw, vw, mb, vb;

    // Must follow every change to w, since forward() reads only wt. It writes by index, so wt must
    // already have its full size.
    void transpose() {
        for (int o = 0; o < outputs; ++o)
            for (int i = 0; i < inputs; ++i) wt[size_t(i) * size_t(outputs) + size_t(o)] = w[size_t(o) * size_t(inputs) + size_t(i)];
    }
};

// Draws one number per weight, row by row, so layers have to be made in a fixed order for a seed
// to give the same network. With 24 inputs the limit is sqrt(6 / 24) = 0.5. Biases and optimiser
// state start at 0.
Layer makeLayer(int outputs, int inputs, SplitMix& rng) {
    Layer l;
    l.outputs = outputs;
    l.inputs = inputs;
    const size_t n = size_t(outputs) * size_t(inputs);
    // He initialisation for ReLU inputs, uniform.
    const double limit = std::sqrt(6.0 / double(inputs));
    l.w.resize(n);
    for (float& v : l.w) v = float((2.0 * rng.unit() - 1.0) * limit);
    l.wt.resize(n);
    l.b.assign(size_t(outputs), 0.0f);
    l.gw.assign(n, 0.0f);
    l.gb.assign(size_t(outputs), 0.0f);
    l.mw.assign(n, 0.0f);
    l.vw.assign(n, 0.0f);
    l.mb.assign(size_t(outputs), 0.0f);
    l.vb.assign(size_t(outputs), 0.0f);
    l.transpose();
    return l;
}

// out = bias + in x W, skipping zero inputs (most features are 0).
void forward(const Layer& l, const float* in, float* out) {
    // The output is written while the input is still being read, so the two must not overlap.
    std::copy(l.b.begin(), l.b.end(), out);
    for (int i = 0; i < l.inputs; ++i) {
        const float x = in[i];
        if (x == 0.0f) continue;
        const float* col = l.wt.data() + size_t(i) * size_t(l.outputs);
        for (int o = 0; o < l.outputs; ++o) out[o] += x * col[o];
    }
}

// Softmax over the trained genres in double, the others 0; returns the
// index of the largest logit among them.
void softmax(const float* logits, const std::vector<bool>& trained, double temperature, double* p) {
    // Subtracting the largest trained logit makes the largest exponent 0, so exp cannot overflow
    // and the sum is at least 1. This needs at least one trained genre. A temperature below 1
    // widens the gaps: logits 2 and 0 give exponents 0 and -2 at 1.0, but 0 and -4 at 0.5.
    double zmax = -1e300;
    for (size_t o = 0; o < trained.size(); ++o)
        if (trained[o]) zmax = std::max(zmax, double(logits[o]));
    double sum = 0;
    for (size_t o = 0; o < trained.size(); ++o) {
        p[o] = trained[o] ? tbx::dm::exp((double(logits[o]) - zmax) / temperature) : 0.0;
        sum += p[o];
    }
    for (size_t o = 0; o < trained.size(); ++o) p[o] /= sum;
}

// Family first as the guesser decides it: family totals of the slightly
// sharper softmax, the largest first, ties to the family name first in order.
std::string_view firstFamily(const float* logits, const std::vector<bool>& trained) {
    std::vector<double> p(trained.size());
    softmax(logits, trained, double(tbx::ml::set1::kFamilyTemperature), p.data());
    std::map<std::string_view, double> totals;
    // Untrained genres add 0 here. The map iterates in name order and the comparison below is
    // strict, so the first name keeps a tie.
    for (size_t o = 0; o < trained.size(); ++o) totals[tbx::ml::set1::kGenreFamilies[o]] += p[o];
    std::string_view best;
    double bestTotal = -1;
    for (const auto& [name, total] : totals)
        if (total > bestTotal) {
            best = name;
            bestTotal = total;
        }
    return best;
}

// Rank of the label among the trained genres (0 = best), ties to the lower index.
int rankOf(const float* logits, const std::vector<bool>& trained, int label) {
    // Counts the trained genres that beat the label. For logits 2, 5, 5 and label 2, index 1 ties
    // and comes earlier, so the rank is 1; for label 1 it is 0.
    int rank = 0;
    for (size_t o = 0; o < trained.size(); ++o) {
        if (!trained[o] || int(o) == label) continue;
        if (logits[o] > logits[label] || (logits[o] == logits[label] && int(o) < label)) ++rank;
    }
    return rank;
}

// The layers in order from features to logits. The exported form keeps only the row-wise weights
// and biases, without the transposed copy or the optimiser state.
struct Net {
    std::vector<Layer> layers;

    std::vector<FloatLayer> floatLayers() const {
        std::vector<FloatLayer> out;
        for (const Layer& l : layers) out.push_back(FloatLayer{l.outputs, l.inputs, l.w, l.b});
        return out;
    }
};

// Runs each row through all layers and averages the scores. A row whose genre is untrained is
// charged the loss of its family's total instead, and adds nothing to top1 or top3. An empty batch
// returns default scores, which avoids dividing by zero.
Scores evaluateLayers(const std::vector<Layer>& layers, const Batch& rows, const std::vector<bool>& trained) {
    Scores s;
    if (rows.rows() == 0) return s;
    size_t widest = 0;
    for (const Layer& l : layers) widest = std::max(widest, size_t(l.outputs));
    std::vector<float> a(widest), bb(widest);
    std::vector<double> p(trained.size());
    for (size_t r = 0; r < rows.rows(); ++r) {
        const float* in = rows.row(r);
        for (size_t k = 0; k < layers.size(); ++k) {
            forward(layers[k], in, a.data());
            if (k + 1 < layers.size())
                for (int o = 0; o < layers[k].outputs; ++o) a[size_t(o)] = std::max(0.0f, a[size_t(o)]);
            // The swap exchanges the buffers, so the result just written becomes the next input
            // and the next layer writes into the other one. After the last layer the input pointer
            // is at the logits.
            std::swap(a, bb);
            in = bb.data();
        }
        const int label = rows.y[r];
        softmax(in, trained, 1.0, p.data());
        if (trained[size_t(label)]) {
            // The floor keeps the logarithm finite when the probability underflows to 0; such a
            // row costs about 691.
            s.loss -= tbx::dm::log(std::max(p[size_t(label)], 1e-300));
            const int rank = rankOf(in, trained, label);
            s.top1 += rank == 0;
            s.top3 += rank < 3;
        } else {
            double familyTotal = 0;
            for (size_t u = 0; u < trained.size(); ++u)
                if (tbx::ml::set1::kGenreFamilies[u] == tbx::ml::set1::kGenreFamilies[size_t(label)])
                    familyTotal += p[u];
            s.loss -= tbx::dm::log(std::max(familyTotal, 1e-300));
        }
        s.familyFirst += firstFamily(in, trained) == tbx::ml::set1::kGenreFamilies[size_t(label)];
    }
    const double n = double(rows.rows());
    s.loss /= n;
    s.top1 /= n;
    s.top3 /= n;
    s.familyFirst /= n;
    return s;
}

}  // namespace

// Rebuilds just enough of each layer for the forward pass: gradients and optimiser state stay
// empty because evaluation does not touch them.
Scores evaluateFloat(const std::vector<FloatLayer>& floats, const Batch& rows, const std::vector<bool>& trained) {
    std::vector<Layer> layers;
    for (const FloatLayer& f : floats) {
        Layer l;
        l.outputs = f.outputs;
        l.inputs = f.inputs;
        l.w = f.weights;
        l.b = f.biases;
        l.wt.resize(l.w.size());
        l.transpose();
        layers.push_back(std::move(l));
    }
    return evaluateLayers(layers, rows, trained);
}

std::vector<FloatLayer> trainNetwork(const Batch& train, const Batch& validation, const std::vector<bool>& trained,
                                     const TrainOptions& o, TrainReport& report,
                                     const std::function<void(int epoch, const Scores& validation)>& progress) {
    SplitMix rng{o.seed};
    Net net;
    // Layer k maps widths[k] to widths[k + 1]. Hidden sizes 64 and 32 with 20 genres give three
    // layers, ending in one logit per genre, trained or not.
    std::vector<int> widths = {train.width};
    for (int h : o.hidden) widths.push_back(h);
    widths.push_back(int(trained.size()));
    for (size_t k = 0; k + 1 < widths.size(); ++k) net.layers.push_back(makeLayer(widths[k + 1], widths[k], rng));
    const size_t L = net.layers.size();

    // Working rows of one batch: inputs of each layer (after ReLU and
    // dropout), pre-activations, and their gradients.
    const size_t B = size_t(std::max(1, o.batchSize));
    // act[k] is the input of layer k and act[L] holds the logits. grad[k + 1] is the gradient at
    // the pre-activations of layer k when the backward pass reaches that layer.
    std::vector<std::vector<float>> act(L + 1), pre(L), grad(L + 1), mask(L);
    for (size_t k = 0; k <= L; ++k) {
        act[k].resize(B * size_t(widths[k]));
        grad[k].resize(B * size_t(widths[k]));
    }
    for (size_t k = 0; k < L; ++k) {
        pre[k].resize(B * size_t(widths[k + 1]));
        mask[k].resize(B * size_t(widths[k + 1]));
    }
    std::vector<double> p(trained.size());
    // Each genre's family as a number, for the family loss.
    std::vector<int> family(trained.size());
    {
        // Numbers are given in order of first appearance: families A, B, A become 0, 1, 0.
        // Comparing them in the inner loops is cheaper than comparing names.
        std::map<std::string_view, int> numbers;
        for (size_t u = 0; u < trained.size(); ++u)
            family[u] = numbers.emplace(tbx::ml::set1::kGenreFamilies[u], int(numbers.size())).first->second;
    }
    std::vector<size_t> order(train.rows());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;

    const float keep = float(1.0 - o.dropout);
    const double beta1 = 0.9, beta2 = 0.999, eps = 1e-8;
    long long step = 0;
    // The starting weights are what comes back if no epoch runs or none reaches a loss below the
    // bound.
    std::vector<Layer> best = net.layers;
    double bestLoss = 1e300;
    report = TrainReport{};
    for (int epoch = 1; epoch <= o.maxEpochs; ++epoch) {
        // Fisher-Yates with the run's own stream.
        for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[size_t(rng.next() % i)]);
        for (size_t start = 0; start < order.size(); start += B) {
            // The last batch may be short: 1000 rows in batches of 64 end with one of 40.
            // Gradients are divided by n, not B, so it still gives a mean.
            const size_t n = std::min(B, order.size() - start);
            for (Layer& l : net.layers) {
                std::fill(l.gw.begin(), l.gw.end(), 0.0f);
                std::fill(l.gb.begin(), l.gb.end(), 0.0f);
            }
            // Forward.
            for (size_t r = 0; r < n; ++r) {
                const float* x = train.row(order[start + r]);
                std::copy(x, x + train.width, act[0].data() + r * size_t(widths[0]));
                for (size_t k = 0; k < L; ++k) {
                    const size_t w = size_t(widths[k + 1]);
                    float* z = pre[k].data() + r * w;
                    forward(net.layers[k], act[k].data() + r * size_t(widths[k]), z);
                    float* a = act[k + 1].data() + r * w;
                    if (k + 1 < L) {
                        float* m = mask[k].data() + r * w;
                        for (size_t u = 0; u < w; ++u) {
                            // Kept units are scaled up, so the expected value is unchanged and
                            // evaluation needs no correction: a dropout of 0.2 scales them by 1 /
                            // 0.8 = 1.25. A number is drawn for each unit even when the ReLU
                            // zeroes it, and none at all when dropout is 0.
                            m[u] = o.dropout > 0 && rng.unit() < o.dropout ? 0.0f : 1.0f / keep;
                            a[u] = z[u] > 0.0f ? z[u] * m[u] : 0.0f;
                        }
                    } else {
                        std::copy(z, z + w, a);
                    }
                }
                // Softmax cross-entropy: d logits = p - onehot, averaged over the batch.
                const size_t w = size_t(widths[L]);
                const float* logits = act[L].data() + r * w;
                softmax(logits, trained, 1.0, p.data());
                float* g = grad[L].data() + r * w;
                const int label = train.y[order[start + r]];
                // -log of the family's total: d/dz_u = p_u - p_u [u in family] / total.
                double familyTotal = 0;
                for (size_t u = 0; u < w; ++u)
                    if (family[u] == family[size_t(label)]) familyTotal += p[u];
                // A family-only row has no genre to learn: its family's loss
                // stands in, at least at the weight a genre's loss has.
                const bool familyOnly = !trained[size_t(label)];
                // (A family without a trained genre cannot be named at all.)
                const double familyWeight =
                    familyOnly ? (familyTotal > 0 ? std::max(1.0, o.familyWeight) : 0.0) : o.familyWeight;
                for (size_t u = 0; u < w; ++u) {
                    // An untrained genre's logit gets no gradient, so its bias stays at 0 and its
                    // weights change only through weight decay.
                    if (!trained[u]) {
                        g[u] = 0.0f;
                        continue;
                    }
                    double d = familyOnly ? 0.0 : p[u] - (int(u) == label ? 1.0 : 0.0);
                    // Take p = 0.5, 0.3, 0.2, label 0 and a family of the first two, total 0.8.
                    // The genre part is -0.5, 0.3, 0.2 and the family part -0.125, -0.075, 0.2. At
                    // family weight 0.5 they add up to -0.5625, 0.2625, 0.3, which sums to 0.
                    if (familyWeight > 0)
                        d += familyWeight *
                             (p[u] - (family[u] == family[size_t(label)] ? p[u] / std::max(familyTotal, 1e-300) : 0.0));
                    g[u] = float(d / double(n));
                }
            }
            // Backward, layer by layer, rows in order.
            for (size_t k = L; k-- > 0;) {
                // The weights stay as they were in the forward pass until all layers have their
                // gradients; updating earlier would send wrong gradients to the layers below.
                Layer& l = net.layers[k];
                const size_t wo = size_t(l.outputs), wi = size_t(l.inputs);
                for (size_t r = 0; r < n; ++r) {
                    const float* g = grad[k + 1].data() + r * wo;
                    const float* in = act[k].data() + r * wi;
                    float* gin = grad[k].data() + r * wi;
                    // The features themselves need no gradient, so layer 0 skips this work and
                    // grad[0] is left alone.
                    if (k > 0) std::fill(gin, gin + wi, 0.0f);
                    for (size_t u = 0; u < wo; ++u) {
                        const float d = g[u];
                        if (d == 0.0f) continue;
                        l.gb[u] += d;
                        float* gw = l.gw.data() + u * wi;
                        for (size_t i = 0; i < wi; ++i) gw[i] += d * in[i];
                        if (k > 0) {
                            const float* wrow = l.w.data() + u * wi;
                            for (size_t i = 0; i < wi; ++i) gin[i] += d * wrow[i];
                        }
                    }
                    if (k > 0) {
                        // Through the ReLU and the dropout of the layer below.
                        const float* z = pre[k - 1].data() + r * wi;
                        const float* m = mask[k - 1].data() + r * wi;
                        // Uses the same mask as the forward pass: a unit that was off or dropped
                        // passes nothing back, and a kept one passes its gradient with the same
                        // scale.
                        for (size_t i = 0; i < wi; ++i) gin[i] = z[i] > 0.0f ? gin[i] * m[i] : 0.0f;
                    }
                }
            }
            // AdamW.
            ++step;
            // Corrects for moments that start at 0. At step 1, c1 is 0.1 and the first moment is
            // 0.1 g, so the corrected mean is g itself. The step count runs on across epochs, as
            // the moments do.
            const double c1 = 1.0 - tbx::dm::pow(beta1, double(step));
            const double c2 = 1.0 - tbx::dm::pow(beta2, double(step));
            const float lr = float(o.learningRate);
            const float decay = float(o.learningRate * o.weightDecay);
            for (Layer& l : net.layers) {
                const auto update = [&](std::vector<float>& v, const std::vector<float>& g, std::vector<float>& m1,
                                        std::vector<float>& m2, bool decayed) {
                    for (size_t i = 0; i < v.size(); ++i) {
                        m1[i] = float(beta1) * m1[i] + float(1.0 - beta1) * g[i];
                        m2[i] = float(beta2) * m2[i] + float(1.0 - beta2) * g[i] * g[i];
                        const float mh = m1[i] / float(c1);
                        const float vh = m2[i] / float(c2);
                        // The decay acts on the weight directly, outside the moments, so the
                        // gradient's scaling does not affect it. Both terms use the value from
                        // before this step.
                        v[i] -= lr * mh / (std::sqrt(vh) + float(eps)) + (decayed ? decay * v[i] : 0.0f);
                    }
                };
                update(l.w, l.gw, l.mw, l.vw, true);
                update(l.b, l.gb, l.mb, l.vb, false);
                // Without this the next forward pass would still use the old weights.
                l.transpose();
            }
        }
        report.epochs = epoch;
        const Scores v = evaluateLayers(net.layers, validation, trained);
        if (progress) progress(epoch, v);
        // Only a strictly lower loss counts, so a tie keeps the earlier epoch. With the best at
        // epoch 12 and a patience of 5, training stops after epoch 17.
        if (v.loss < bestLoss) {
            bestLoss = v.loss;
            best = net.layers;
            report.bestEpoch = epoch;
        } else if (epoch - report.bestEpoch >= o.patience) {
            break;
        }
    }
    net.layers = best;
    // Measured again with the kept weights and no dropout, so the training and validation figures
    // describe the same network that is returned.
    report.train = evaluateLayers(net.layers, train, trained);
    report.validation = evaluateLayers(net.layers, validation, trained);
    return net.floatLayers();
}

}  // namespace genre_trainer
