# Side by side on pinned CPUs: requests per second (left) and kalvori over
# nginx (right) against the CPUs both were given.
#   gnuplot -e "datafile='...'; outfile='...'; columns=N" scaling.gp
# The data's first line names its N columns: CPUs, then for each scenario
# kalvori's and nginx's requests per second and their ratio.
set terminal pngcairo size 1280,520 font "sans,11" noenhanced
set output outfile
set key autotitle columnhead
set logscale x 2
set xrange [1.5:12]
set grid
set multiplot layout 1,2 title "kalvori and nginx on the same pinned CPUs (median of paired rounds)"
set title "Requests per second"
set xlabel "CPUs"
set format y "%.0s%c"
set yrange [0:*]
set key bottom right
plot for [i = 0:(columns - 1) / 3 - 1] for [j = 2:3] datafile using 1:(column(3 * i + j)):xtic(1) \
     title columnhead(3 * i + j) with linespoints lw 2 pt (j == 2 ? 7 : 5)
set title "kalvori / nginx"
set format y "%.2f"
set yrange [0:1.4]
plot for [c = 4:columns:3] datafile using 1:c:xtic(1) with linespoints lw 2 pt 7, \
     1.0 with lines lc rgb "#888888" dt 3 title "1.0", 0.9 with lines lc rgb "#bbbbbb" dt 3 title "0.9"
unset multiplot
